// The application root: holds the interface-wide state, runs the start-up sequence and shows
// the one screen the current state calls for.
import { useCallback, useEffect, useReducer, useRef, useSyncExternalStore } from "react";
import { MainLayout, type View } from "../features/layout/components/MainLayout";
import { LoadErrorScreen } from "../features/screens/components/LoadErrorScreen";
import { LoadingScreen } from "../features/screens/components/LoadingScreen";
import {
  AccountView,
  CheckEmailScreen,
  RunningScreen,
  SetNewPasswordScreen,
  SignInScreen,
  TranslationView,
  UsageGuideView,
} from "../features/screens/components/placeholders";
import { RequiredUpdateScreen } from "../features/updates/components/RequiredUpdateScreen";
import { useUpdateCheck } from "../features/updates/hooks/useUpdateCheck";
import { useWindowFit } from "../features/windowFit/hooks/useWindowFit";
import { useAppState } from "../shared/appState/useAppState";
import { isRunningPreview } from "../shared/backend/appStateTypes";
import { EXTERNAL_URL_OPENED_EVENT } from "../shared/shell/openExternalUrl";
import { removeAccountDeletedMessage, sweepAuthClientKeys, takeAccountDeletedMessage } from "../shared/storageKeys";
import { ToastArea } from "../shared/toasts/ToastArea";
import { EXTERNAL_ACTION_TOAST_ID, dismissToast, showExternalActionToast, showSuccess } from "../shared/toasts/toasts";
import { initialFrameState, patchFrame } from "./frameState";
import { chooseScreen } from "./screenChoice";
import type { Services } from "./services";

export function AppRoot({ services }: { services: Services }) {
  const [frame, patch] = useReducer(patchFrame, initialFrameState);
  const readiness = useSyncExternalStore(services.readiness.subscribe, services.readiness.get);
  const store = useAppState(services.store);

  // Start-up: bring up the backend, restore the sign-in.
  useEffect(() => {
    void services.readiness.ensure();
    const deletedMessage = takeAccountDeletedMessage();
    if (deletedMessage) patch({ authMessage: deletedMessage });
    let active = true;
    services.auth.getSession().then(
      (session) => active && patch({ session, authLoading: false }),
      (error: unknown) => {
        console.error("AUTH SESSION ERROR:", error);
        if (active) patch({ session: null, authLoading: false });
      },
    );
    const stopListening = services.auth.onAuthStateChange((session) => {
      services.authHeaders.sessionChanged(session);
      patch({ session });
    });
    return () => {
      active = false;
      stopListening();
    };
  }, [services]);

  // Once per start: an offered update becomes a toast, a required one the required-update screen.
  useUpdateCheck(services.updates, (requiredUpdate) => patch({ requiredUpdate }));

  const userId = frame.session?.user?.id ?? "";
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
  }, [userId]);

  const screen = chooseScreen({
    requiredUpdate: frame.requiredUpdate,
    backendReady: readiness.ready,
    backendError: readiness.error,
    authLoading: frame.authLoading,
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
    const pending = await services.calls.pendingExternalSignIn();
    if (pending) {
      try {
        await services.auth.setSession(pending);
        dismissToast(EXTERNAL_ACTION_TOAST_ID);
        return;
      } catch (error) {
        console.error("AUTH SESSION ERROR:", error);
      }
    }
    if (services.store.isEnabled) {
      if (!(await services.readiness.ensure())) return;
      await services.store.refreshAppState(true).catch(() => undefined);
      showSuccess("Talvane refreshed");
      dismissToast(EXTERNAL_ACTION_TOAST_ID);
      return;
    }
    window.location.reload();
  }, [services]);

  useEffect(() => {
    const onOpened = (event: Event) => {
      const url = (event as CustomEvent<{ url?: string }>).detail?.url ?? "";
      showExternalActionToast(url, () => void refreshAfterExternalAction());
    };
    window.addEventListener(EXTERNAL_URL_OPENED_EVENT, onOpened);
    return () => window.removeEventListener(EXTERNAL_URL_OPENED_EVENT, onOpened);
  }, [refreshAfterExternalAction]);

  const fitScreen = screen.kind === "signIn" || screen.kind === "checkEmail" || screen.kind === "setNewPassword";
  useWindowFit(fitScreen && !frame.authLoading, screen.kind);

  const sessionBusy = isRunningPreview(store.appState) || frame.sessionStartingMode !== null;
  const switchView = (view: View) => {
    patch({ view });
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
        return <SetNewPasswordScreen />;
      case "sessionExpired":
        return null;
      case "loadError":
        return (
          <LoadErrorScreen message={screen.message} refreshing={store.isRefreshing} onRefresh={() => void refreshAfterLoadError()} />
        );
      case "running":
        return <RunningScreen />;
      case "main":
        return (
          <MainLayout view={frame.view} onSwitchView={switchView}>
            {frame.view === "main" ? <TranslationView /> : frame.view === "guide" ? <UsageGuideView /> : <AccountView />}
          </MainLayout>
        );
      case "checkEmail":
        return <CheckEmailScreen />;
      case "signIn":
        return <SignInScreen message={frame.authMessage} />;
    }
  }
}
