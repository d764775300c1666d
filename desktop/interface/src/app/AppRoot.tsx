// The application root: holds the interface-wide state, runs the start-up sequence and shows
// the one screen the current state calls for.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { changePassword, deleteAccount } from "../features/auth/api/accountRequests";
import { createAuthFlows } from "../features/auth/api/authFlows";
import { AccountView } from "../features/auth/components/AccountView";
import { CheckEmailScreen } from "../features/auth/components/CheckEmailScreen";
import { SetNewPasswordScreen } from "../features/auth/components/SetNewPasswordScreen";
import { SignInScreen } from "../features/auth/components/SignInScreen";
import { signInProvider } from "../features/auth/state/signInProvider";
import { MainLayout, type View } from "../features/layout/components/MainLayout";
import { LoadErrorScreen } from "../features/screens/components/LoadErrorScreen";
import { LoadingScreen } from "../features/screens/components/LoadingScreen";
import { UsageGuideView } from "../features/screens/components/UsageGuideView";
import { OnboardingGuide } from "../features/onboarding/components/OnboardingGuide";
import {
  isOnboardingCompleted,
  markOnboardingCompleted,
  shouldOpenOnboarding,
} from "../features/onboarding/state/onboarding";
import { MicrophoneAlert, VirtualMicrophoneAlert } from "../features/audioSetup/components/AudioSetupAlerts";
import { CallMicrophoneConfirmation, VirtualMicrophoneDialog } from "../features/translation/components/BroadcastDialogs";
import { RunningScreen } from "../features/translation/components/RunningScreen";
import { SessionErrorAlert } from "../features/translation/components/SessionErrorAlert";
import { TranslationView } from "../features/translation/components/TranslationView";
import { sessionErrorText } from "../features/translation/state/sessionFailures";
import { targetChoice } from "../features/translation/state/languageLists";
import { CreateVoicePrompt } from "../features/personalVoice/components/CreateVoicePrompt";
import { VoiceBlock } from "../features/personalVoice/components/VoiceBlock";
import { translationActions } from "./translationActions";
import { RequiredUpdateScreen } from "../features/updates/components/RequiredUpdateScreen";
import { useUpdateCheck } from "../features/updates/hooks/useUpdateCheck";
import { useWindowFit } from "../features/windowFit/hooks/useWindowFit";
import { useAppState, useEffectiveUser } from "../shared/appState/useAppState";
import { isVerified } from "../shared/appState/userStatus";
import { isRunningPreview } from "../shared/backend/appStateTypes";
import { EXTERNAL_URL_OPENED_EVENT, openExternalUrl } from "../shared/shell/openExternalUrl";
import { isInsideShell } from "../shared/shell/shellBridge";
import { removeAccountDeletedMessage, sweepAuthClientKeys } from "../shared/storageKeys";
import { ToastArea } from "../shared/toasts/ToastArea";
import { EXTERNAL_ACTION_TOAST_ID, dismissToast, showExternalActionToast, showSuccess } from "../shared/toasts/toasts";
import { initialFrameState, patchFrame } from "./frameState";
import { chooseScreen } from "./screenChoice";
import type { Services } from "./services";

export function AppRoot({ services }: { services: Services }) {
  const [frame, patch] = useReducer(patchFrame, initialFrameState);
  const readiness = useSyncExternalStore(services.readiness.subscribe, services.readiness.get);
  const store = useAppState(services.store);
  const effectiveUser = useEffectiveUser(services.store);
  const flows = useMemo(
    () =>
      createAuthFlows({
        auth: services.auth,
        calls: services.calls,
        authHeaders: services.authHeaders,
        patch,
        forgetVerified: () => services.store.forgetVerified(),
        isInsideShell,
        openExternalUrl: (url) => openExternalUrl(url),
      }),
    [services],
  );

  // Start-up: bring up the backend, restore the sign-in, then follow the auth client's events.
  useEffect(() => {
    void services.readiness.ensure();
    void flows.restore();
    return services.auth.onAuthStateChange(flows.onAuthEvent);
  }, [services, flows]);

  // Once per start: an offered update becomes a toast, a required one the required-update screen.
  useUpdateCheck(services.updates, (requiredUpdate) => patch({ requiredUpdate }));

  const userId = frame.session?.user?.id ?? "";
  const current = useRef({ frame, userId });
  current.current = { frame, userId };
  const actions = useMemo(
    () => translationActions(services, () => current.current.frame, patch, () => current.current.userId),
    [services],
  );

  // The microphone permission as it stands at start.
  useEffect(() => {
    void actions.readPermissionAtStart();
  }, [actions]);

  // The virtual microphone is checked shortly after the backend is ready, and again each time
  // it comes back.
  useEffect(() => {
    if (!readiness.ready) return;
    const timer = setTimeout(() => void actions.checkVirtualMicrophone(), 250);
    return () => clearTimeout(timer);
  }, [readiness.ready, actions]);

  // When a session ends the app state is loaded once more, for its end reason and the voice.
  const running = isRunningPreview(store.appState);
  const wasRunning = useRef(running);
  useEffect(() => {
    if (wasRunning.current && !running) services.store.refreshAppState(true).catch(() => undefined);
    wasRunning.current = running;
  }, [running, services]);
  const storeWanted = readiness.ready && !!userId && !frame.passwordRecovery && !frame.authLoading;
  useEffect(() => {
    services.store.setEnabled(storeWanted);
  }, [services, storeWanted]);
  useEffect(() => () => services.store.setEnabled(false), [services]);

  // A different user signing in drops the previous one's external-action toast and
  // account-deleted message.
  const lastUserId = useRef("");
  useEffect(() => {
    if (!userId || userId === lastUserId.current) return;
    lastUserId.current = userId;
    dismissToast(EXTERNAL_ACTION_TOAST_ID);
    removeAccountDeletedMessage();
    patch({ onboardingOpen: false, onboardingStep: 0, createVoicePromptOpen: false, voiceCreatorSignal: 0 });
  }, [userId]);

  const screen = chooseScreen({
    requiredUpdate: frame.requiredUpdate,
    backendReady: readiness.ready,
    backendError: readiness.error,
    authLoading: frame.restoring,
    passwordRecovery: frame.passwordRecovery,
    session: frame.session,
    store,
    storeEnabled: services.store.isEnabled,
    checkEmail: frame.checkEmail,
  });

  // The backend no longer knows this user: sign out here too.
  useEffect(() => {
    if (screen.kind !== "sessionExpired") return;
    patch({ session: null, authMessage: "Your session expired. Sign in again", authLoading: false });
    services.authHeaders.sessionChanged(null);
    window.history.replaceState(window.history.state, "", window.location.pathname);
    sweepAuthClientKeys();
    services.auth.signOutLocal().catch((error: unknown) => console.error("AUTH SIGN OUT ERROR:", error));
  }, [screen.kind, services]);

  const refreshAfterExternalAction = useCallback(async () => {
    if (await flows.takeOver()) return;
    if (services.store.isEnabled) {
      if (!(await services.readiness.ensure())) return;
      await services.store.refreshAppState(true).catch(() => undefined);
      showSuccess("Talvane refreshed");
      dismissToast(EXTERNAL_ACTION_TOAST_ID);
      return;
    }
    window.location.reload();
  }, [services, flows]);

  useEffect(() => {
    const onOpened = (event: Event) => {
      const url = (event as CustomEvent<{ url?: string }>).detail?.url ?? "";
      showExternalActionToast(url, () => void refreshAfterExternalAction());
    };
    window.addEventListener(EXTERNAL_URL_OPENED_EVENT, onOpened);
    return () => window.removeEventListener(EXTERNAL_URL_OPENED_EVENT, onOpened);
  }, [refreshAfterExternalAction]);

  const fitScreen = screen.kind === "signIn" || screen.kind === "checkEmail" || screen.kind === "setNewPassword";
  // The sign-in screen's height changes with its mode and its failure alert.
  const [signInMode, setSignInMode] = useState("signin");
  const fitKey = screen.kind === "signIn" ? `signIn:${signInMode}:${frame.authMessage ?? ""}` : screen.kind;
  useWindowFit(fitScreen && !frame.restoring, fitKey);

  const sessionBusy = isRunningPreview(store.appState) || frame.sessionStartingMode !== null;
  // The first-run guide waits for a quiet main view: no session, no other dialog.
  const onboardingWanted = shouldOpenOnboarding({
    userId,
    loggedIn: store.appState?.userStatus?.isLoggedIn === true,
    verified: isVerified(effectiveUser.userStatus),
    mainViewShown: screen.kind === "main" && frame.view === "main",
    sessionBusy,
    dialogOpen:
      frame.onboardingOpen ||
      frame.createVoicePromptOpen ||
      frame.callMicrophoneConfirmOpen ||
      frame.virtualMicrophoneDialogOpen,
    completed: !!userId && isOnboardingCompleted(userId),
  });
  useEffect(() => {
    if (onboardingWanted) patch({ onboardingOpen: true, onboardingStep: 0 });
  }, [onboardingWanted]);

  const switchView = (view: View) => {
    patch({
      view,
      sessionStartError: null,
      ...(view === "main" ? {} : { createVoicePromptOpen: false, voiceCreatorSignal: 0 }),
    });
    if (!sessionBusy) services.store.refreshAppState(true).catch(() => undefined);
  };

  const refreshAfterLoadError = async () => {
    if (!(await services.readiness.ensure())) return;
    await services.store.refreshAppState(true).catch(() => undefined);
  };

  return (
    <div className="layout-root" data-window-fit-content="">
      {renderScreen()}
      <ToastArea />
    </div>
  );

  function renderScreen() {
    switch (screen.kind) {
      case "requiredUpdate":
        return frame.requiredUpdate && <RequiredUpdateScreen required={frame.requiredUpdate} deps={services.updates} />;
      case "loading":
        return (
          <LoadingScreen
            text={screen.text}
            detail={screen.detail}
            action={screen.retry ? { label: "Retry now", onClick: () => void services.readiness.ensure() } : undefined}
          />
        );
      case "authLoading":
        return <p className="centred-text">Loading auth…</p>;
      case "setNewPassword":
        return (
          <SetNewPasswordScreen
            password={frame.newPassword}
            confirmation={frame.newPasswordConfirm}
            error={frame.newPasswordError}
            saving={frame.newPasswordSaving}
            onPasswordChange={(newPassword) => patch({ newPassword })}
            onConfirmationChange={(newPasswordConfirm) => patch({ newPasswordConfirm })}
            onSave={() => void flows.updatePassword(frame.newPassword, frame.newPasswordConfirm)}
            onBack={() => void flows.leaveNewPassword()}
          />
        );
      case "sessionExpired":
        return null;
      case "loadError":
        return (
          <LoadErrorScreen message={screen.message} refreshing={store.isRefreshing} onRefresh={() => void refreshAfterLoadError()} />
        );
      case "running":
        return (
          <RunningScreen
            appState={store.appState}
            stopping={frame.stopping}
            onChange={actions.changeSettings}
            onFinish={() => void actions.finish()}
          />
        );
      case "main":
        return (
          <>
            <MainLayout view={frame.view} onSwitchView={switchView} banner={renderSetupBanner()} alert={renderMainAlerts()}>
              {frame.view === "main" ? (
                renderTranslationView()
              ) : frame.view === "guide" ? (
                <UsageGuideView onBack={() => switchView("main")} />
              ) : (
                renderAccountView()
              )}
            </MainLayout>
            {renderDialogs()}
          </>
        );
      case "checkEmail":
        return <CheckEmailScreen kind={frame.checkEmailKind} onBack={flows.leaveCheckEmail} />;
      case "signIn":
        return (
          <SignInScreen
            email={frame.signInEmail}
            password={frame.signInPassword}
            onEmailChange={(signInEmail) => patch({ signInEmail })}
            onPasswordChange={(signInPassword) => patch({ signInPassword })}
            message={frame.authMessage}
            loading={frame.authLoading}
            onSignIn={() => void flows.signInWithPassword(frame.signInEmail, frame.signInPassword)}
            onSignUp={() => void flows.signUp(frame.signInEmail, frame.signInPassword)}
            onGoogle={flows.signInWithGoogle}
            onReset={() => void flows.sendPasswordReset(frame.signInEmail)}
            onModeChange={setSignInMode}
          />
        );
    }
  }

  function renderSetupBanner() {
    if (frame.virtualMicrophoneInstalled !== false) return null;
    return (
      <VirtualMicrophoneAlert
        message={frame.installMessage}
        installing={frame.installing}
        onInstall={() => void actions.installVirtualMicrophone()}
        onRefresh={() => void actions.refreshVirtualMicrophone()}
      />
    );
  }

  function renderMainAlerts() {
    const errorText = sessionErrorText(frame.sessionStartError, store.appState?.sessionStatus?.error);
    if (!errorText && !frame.microphoneBlocked) return null;
    return (
      <>
        {errorText && <SessionErrorAlert text={errorText} />}
        {frame.microphoneBlocked && (
          <MicrophoneAlert message={frame.microphoneMessage} onOpenSettings={() => void actions.openMicrophoneSettings()} />
        )}
      </>
    );
  }

  function renderTranslationView() {
    const target = targetChoice(store.appState);
    return (
      <TranslationView
        voiceBlock={
          <VoiceBlock
            appState={store.appState}
            languages={target.options}
            targetLanguage={target.value}
            reloadFresh={() => services.store.refreshAppState(true)}
            calls={services.calls}
            creatorSignal={frame.voiceCreatorSignal}
          />
        }
        appState={store.appState}
        startingMode={frame.sessionStartingMode}
        microphoneBlocked={frame.microphoneBlocked}
        virtualMicrophoneMissing={frame.virtualMicrophoneInstalled === false}
        onChange={actions.changeSettings}
        onListen={actions.listen}
        onBroadcast={actions.broadcast}
      />
    );
  }

  function renderDialogs() {
    return (
      <>
        <CallMicrophoneConfirmation
          open={frame.callMicrophoneConfirmOpen}
          startingMode={frame.sessionStartingMode}
          onCancel={() => patch({ callMicrophoneConfirmOpen: false })}
          onConfirm={actions.confirmBroadcast}
        />
        <VirtualMicrophoneDialog
          open={frame.virtualMicrophoneDialogOpen}
          onCancel={() => patch({ virtualMicrophoneDialogOpen: false })}
          onInstall={() => {
            patch({ virtualMicrophoneDialogOpen: false });
            void actions.installVirtualMicrophone();
          }}
        />
        <CreateVoicePrompt
          open={frame.createVoicePromptOpen}
          onClose={() => patch({ createVoicePromptOpen: false })}
          onCreate={() =>
            patch({ createVoicePromptOpen: false, view: "main", voiceCreatorSignal: frame.voiceCreatorSignal + 1 })
          }
        />
        <OnboardingGuide
          open={frame.onboardingOpen}
          step={frame.onboardingStep}
          onStep={(onboardingStep) => patch({ onboardingStep })}
          onDone={() => {
            markOnboardingCompleted(userId);
            patch({ onboardingOpen: false, onboardingStep: 0 });
          }}
        />
      </>
    );
  }

  function renderAccountView() {
    const email = effectiveUser.userStatus?.email;
    return (
      <AccountView
        email={typeof email === "string" ? email : null}
        provider={signInProvider(frame.session)}
        onBack={() => switchView("main")}
        onLogOut={() => {
          patch({ view: "main" });
          void flows.signOut();
        }}
        changePassword={(current, next) => changePassword(services.calls, current, next)}
        deleteAccount={() => deleteAccount(services.calls)}
        onDeleted={(message) => {
          patch({ view: "main" });
          void flows.accountDeleted(message);
        }}
      />
    );
  }
}
