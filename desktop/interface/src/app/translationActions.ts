// What the translation screens do, put together from the translation, audio-setup and backend
// pieces: settings changes, Listen, Broadcast, Finish and the setup alerts' actions.
import { ensureMicrophonePermission, permissionStatus } from "../features/audioSetup/api/microphonePermission";
import {
  checkVirtualMicrophone,
  installVirtualMicrophone,
  refreshVirtualMicrophone,
  type VirtualMicrophoneDeps,
} from "../features/audioSetup/api/virtualMicrophone";
import { startSession, type SessionMode } from "../features/translation/state/sessionStart";
import { isVoiceReady } from "../features/translation/state/sessionFailures";
import {
  SETTINGS_FAILURE_DESCRIPTION,
  SETTINGS_FAILURE_TITLE,
  settingsRequest,
} from "../features/translation/state/settingChange";
import type { SettingsChange } from "../shared/backend/appStateTypes";
import { BLOCKED_MESSAGE, isRefused } from "../shared/microphone/microphoneAccess";
import { invoke, isInsideShell } from "../shared/shell/shellBridge";
import { broadcastConfirmHiddenKey } from "../shared/storageKeys";
import { showActionError, showSuccess } from "../shared/toasts/toasts";
import type { FrameState } from "./frameState";
import type { Services } from "./services";

export function translationActions(services: Services, frame: () => FrameState, patch: (change: Partial<FrameState>) => void, userId: () => string) {
  const shellInvoke = (name: string) => invoke(name);
  const permissionDeps = () => ({
    insideShell: isInsideShell(),
    invoke: shellInvoke,
    getUserMedia: navigator.mediaDevices?.getUserMedia?.bind(navigator.mediaDevices),
  });
  const virtualDeps = (): VirtualMicrophoneDeps => ({
    insideShell: isInsideShell(),
    invoke: shellInvoke,
    loadFreshAppState: () => services.store.refreshAppState(true),
    update: (change) =>
      patch({
        ...(change.installed !== undefined ? { virtualMicrophoneInstalled: change.installed } : {}),
        ...(change.message !== undefined ? { installMessage: change.message } : {}),
        ...(change.installing !== undefined ? { installing: change.installing } : {}),
      }),
  });

  const start = (mode: SessionMode) =>
    startSession(mode, {
      backendReady: () => services.readiness.get().ready,
      ensureBackend: () => services.readiness.ensure(),
      backendError: () => services.readiness.get().error,
      ensureMicrophone: () => ensureMicrophonePermission(permissionDeps()),
      unblockMicrophone: () => patch({ microphoneBlocked: false, microphoneMessage: null }),
      blockMicrophone: (text) => patch({ microphoneBlocked: true, microphoneMessage: text }),
      start: (chosen) => (chosen === "testing" ? services.store.startTest() : services.store.startBroadcast()),
      voiceReady: () => {
        const state = services.store.get().appState;
        return isVoiceReady(state?.customVoice ?? state?.userStatus?.custom_voice);
      },
      openCreateVoice: () => patch({ createVoicePromptOpen: true }),
      setStartError: (sessionStartError) => patch({ sessionStartError }),
      setStartingMode: (sessionStartingMode) => patch({ sessionStartingMode }),
      showError: (title, description) => showActionError(title, description),
    });

  const startBroadcast = () => {
    if (frame().virtualMicrophoneInstalled === false) return patch({ virtualMicrophoneDialogOpen: true });
    if (frame().microphoneBlocked) return;
    return start("broadcasting");
  };

  return {
    changeSettings: (change: SettingsChange) => {
      const request = settingsRequest(services.store.get().appState?.settings, change);
      services.store.updateAppSettings(request).catch((error: unknown) => {
        const text = error instanceof Error ? error.message : "";
        showActionError(text || SETTINGS_FAILURE_TITLE, SETTINGS_FAILURE_DESCRIPTION);
      });
    },
    listen: () => {
      if (frame().microphoneBlocked) return;
      void start("testing");
    },
    broadcast: () => {
      if (frame().virtualMicrophoneInstalled === false) return patch({ virtualMicrophoneDialogOpen: true });
      if (localStorage.getItem(broadcastConfirmHiddenKey(userId())) === "true") return void startBroadcast();
      patch({ callMicrophoneConfirmOpen: true });
    },
    confirmBroadcast: (hideNextTime: boolean) => {
      if (hideNextTime) localStorage.setItem(broadcastConfirmHiddenKey(userId()), "true");
      patch({ callMicrophoneConfirmOpen: false });
      void startBroadcast();
    },
    finish: async () => {
      if (frame().stopping) return;
      patch({ sessionStartError: null, sessionStartingMode: null, stopping: true });
      await services.store.stop().catch(() => undefined);
      patch({ stopping: false });
    },
    readPermissionAtStart: async () => {
      const state = await permissionStatus(shellInvoke);
      if (state === "authorized") patch({ microphoneBlocked: false, microphoneMessage: null });
      else if (isRefused(state)) patch({ microphoneBlocked: true, microphoneMessage: BLOCKED_MESSAGE });
    },
    openMicrophoneSettings: async () => {
      patch({ sessionStartError: null });
      if (isInsideShell() && isRefused(await permissionStatus(shellInvoke))) {
        await invoke("open_microphone_privacy_settings").catch(() => undefined);
        patch({
          microphoneBlocked: true,
          microphoneMessage: "Enable the microphone for Talvane in your desktop's Sound settings, then click this button again",
        });
        return;
      }
      try {
        await ensureMicrophonePermission(permissionDeps());
        patch({ microphoneBlocked: false, microphoneMessage: null });
        showSuccess("Microphone access is enabled", "You can start testing or broadcasting now");
      } catch (error) {
        patch({ microphoneBlocked: true, microphoneMessage: (error instanceof Error && error.message) || BLOCKED_MESSAGE });
      }
    },
    checkVirtualMicrophone: () => checkVirtualMicrophone(virtualDeps()),
    refreshVirtualMicrophone: () => refreshVirtualMicrophone(virtualDeps()),
    installVirtualMicrophone: () => installVirtualMicrophone(virtualDeps()),
  };
}

export type TranslationActions = ReturnType<typeof translationActions>;
