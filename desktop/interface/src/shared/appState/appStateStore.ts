// The app state every screen reads: its initial load, ordered updates, live polling while a
// session runs, and the follow-up for a user the backend has not verified yet.
import { isRunningPreview, type AppState, type SettingsChange, type TranslationSettings } from "../backend/appStateTypes";
import type { BackendCalls } from "../backend/backendCalls";
import { BackendCallError } from "../backend/failures";
import { Observable } from "../observable";
import { withTimeout } from "../withTimeout";
import { followUpUserKey, isVerified, takeVerifiedSnapshot, type VerifiedSnapshot } from "./userStatus";

export interface StoreSnapshot {
  appState: AppState | null;
  isLoading: boolean;
  isRefreshing: boolean;
  error: string | null;
}

type StoreCalls = Pick<
  BackendCalls,
  "loadAppState" | "updateSettings" | "startTest" | "startBroadcast" | "stopSession" | "liveState"
>;

const LOAD_ATTEMPT_LIMIT_MS = 8_000;
const LOAD_RETRY_WAITS_MS = [400, 900, 1_600, 2_500];
const POLL_GAP_MS = 650;
const FOLLOW_UP_DELAY_MS = 900;

const EMPTY: StoreSnapshot = { appState: null, isLoading: false, isRefreshing: false, error: null };

function messageOf(error: unknown): string | null {
  if (error instanceof Error) return error.message || null;
  return typeof error === "string" && error ? error : null;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class AppStateStore extends Observable<StoreSnapshot> {
  private enabled = false;
  // Bumped whenever the store is enabled or disabled: answers of an older epoch are dropped.
  private epoch = 0;
  private refreshesInFlight = 0;
  private settingsCounter = 0;
  private sessionCounter = 0;
  private pollChain = 0;
  private polling = false;
  private pollTimer: ReturnType<typeof setTimeout> | undefined;
  private followUpInputs = "";
  private followUpTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly followUpDone = new Set<string>();
  private verified: VerifiedSnapshot | null = null;
  private readonly verifiedListeners = new Set<() => void>();

  constructor(private readonly calls: StoreCalls) {
    super(EMPTY);
  }

  subscribeVerified = (listener: () => void) => {
    this.verifiedListeners.add(listener);
    return () => this.verifiedListeners.delete(listener);
  };

  getVerified = (): VerifiedSnapshot | null => this.verified;

  // At sign-out: the next user must never see this one's status.
  forgetVerified() {
    if (!this.verified) return;
    this.verified = null;
    for (const listener of [...this.verifiedListeners]) listener();
  }

  get isEnabled() {
    return this.enabled;
  }

  setEnabled(enabled: boolean) {
    if (enabled === this.enabled) return;
    this.enabled = enabled;
    this.epoch += 1;
    this.refreshesInFlight = 0;
    if (!enabled) {
      this.write(EMPTY);
      return;
    }
    void this.initialLoad(this.epoch);
  }

  dispose() {
    this.setEnabled(false);
    clearTimeout(this.pollTimer);
    clearTimeout(this.followUpTimer);
  }

  refreshAppState = async (fresh = false): Promise<AppState> => {
    const epoch = this.epoch;
    this.refreshesInFlight += 1;
    this.write({ ...this.get(), isRefreshing: true });
    try {
      const state = await this.calls.loadAppState(fresh);
      if (this.current(epoch)) this.write({ ...this.get(), appState: state, error: null });
      return state;
    } finally {
      if (epoch === this.epoch) {
        this.refreshesInFlight = Math.max(0, this.refreshesInFlight - 1);
        this.write({ ...this.get(), isRefreshing: this.refreshesInFlight > 0 });
      }
    }
  };

  // The change shows at once; only the newest settings request may store its answer or put the
  // previous settings back.
  updateAppSettings = async (changes: SettingsChange): Promise<TranslationSettings> => {
    const ticket = ++this.settingsCounter;
    const previous = this.get().appState?.settings;
    this.patchState((state) => ({ ...state, settings: { ...state.settings, ...changes } }));
    try {
      const settings = await this.calls.updateSettings(changes);
      if (ticket === this.settingsCounter) this.patchState((state) => ({ ...state, settings }));
      return settings;
    } catch (error) {
      if (ticket === this.settingsCounter) this.patchState((state) => ({ ...state, settings: previous }));
      throw error;
    }
  };

  startTest = () => this.start(() => this.calls.startTest());
  startBroadcast = () => this.start(() => this.calls.startBroadcast());

  // The screen goes back to idle at once; the fresh state from the backend follows.
  stop = async (): Promise<AppState | null> => {
    const ticket = ++this.sessionCounter;
    const epoch = this.epoch;
    this.patchState((state) => ({
      ...state,
      previewState: "quick_expanded",
      sessionStatus: { running: false, ready: false, mode: null, error: null, warning: null },
    }));
    const newest = () => ticket === this.sessionCounter && this.current(epoch);
    try {
      const state = await this.calls.stopSession();
      if (newest()) this.storeState(state);
      return state;
    } catch (error) {
      if (!newest()) throw error;
      try {
        const state = await this.calls.loadAppState(true);
        if (newest()) this.storeState(state);
        return state;
      } catch {
        throw error;
      }
    }
  };

  private async start(send: () => Promise<AppState>): Promise<AppState> {
    const ticket = ++this.sessionCounter;
    const epoch = this.epoch;
    const newest = () => ticket === this.sessionCounter && this.current(epoch);
    try {
      const state = await send();
      if (newest() && state) this.storeState(state);
      return state;
    } catch (error) {
      if (newest() && error instanceof BackendCallError && error.state) this.storeState(error.state);
      throw error;
    }
  }

  private async initialLoad(epoch: number) {
    this.write({ ...this.get(), isLoading: true, error: null });
    let failure: string | null = null;
    for (let attempt = 0; attempt <= LOAD_RETRY_WAITS_MS.length; attempt += 1) {
      if (attempt > 0) {
        await sleep(LOAD_RETRY_WAITS_MS[attempt - 1]);
        if (!this.current(epoch)) return;
      }
      try {
        const state = await withTimeout(
          this.calls.loadAppState(true),
          LOAD_ATTEMPT_LIMIT_MS,
          "Failed to load app state",
        );
        if (!this.current(epoch)) return;
        this.write({ ...this.get(), appState: state, isLoading: false, error: null });
        return;
      } catch (error) {
        if (!this.current(epoch)) return;
        failure = messageOf(error);
      }
    }
    this.write({ ...this.get(), isLoading: false, error: failure ?? "Failed to load app state" });
  }

  private current(epoch: number) {
    return this.enabled && epoch === this.epoch;
  }

  private storeState(state: AppState) {
    this.write({ ...this.get(), appState: state });
  }

  private patchState(change: (state: AppState) => AppState) {
    const state = this.get().appState;
    if (state) this.write({ ...this.get(), appState: change(state) });
  }

  // Every write goes through here so the verified snapshot, polling and the follow-up track it.
  private write(next: StoreSnapshot) {
    const previous = this.get();
    this.set(next);
    if (next.appState && next.appState !== previous.appState) {
      const snapshot = takeVerifiedSnapshot(next.appState, Date.now());
      if (snapshot) {
        this.verified = snapshot;
        for (const listener of [...this.verifiedListeners]) listener();
      }
    }
    this.syncPolling();
    this.syncFollowUp();
  }

  // Live polling: a chain of timers, each poll 650 ms after the previous one finished.
  private syncPolling() {
    const wanted = this.enabled && isRunningPreview(this.get().appState);
    if (wanted === this.polling) return;
    this.polling = wanted;
    this.pollChain += 1;
    clearTimeout(this.pollTimer);
    if (wanted) this.schedulePoll(this.pollChain, this.epoch);
  }

  private schedulePoll(chain: number, epoch: number) {
    this.pollTimer = setTimeout(() => void this.poll(chain, epoch), POLL_GAP_MS);
  }

  private async poll(chain: number, epoch: number) {
    const live = () => chain === this.pollChain && this.current(epoch);
    try {
      const answer = await this.calls.liveState();
      if (!live()) return;
      if (answer.sessionStatus?.running === false) {
        const state = await this.calls.loadAppState(true);
        if (live()) this.storeState(state);
      } else {
        this.patchState((state) => {
          const mode = answer.sessionStatus?.mode;
          return {
            ...state,
            sessionStatus: answer.sessionStatus ?? state.sessionStatus,
            translationLog: answer.translationLog ?? state.translationLog,
            previewState: mode === "testing" || mode === "broadcasting" ? mode : state.previewState,
          };
        });
      }
    } catch {
      // a failed poll is skipped; the chain goes on
    }
    if (live()) this.schedulePoll(chain, epoch);
  }

  // A signed-in user the backend has not verified yet gets one fresh load 900 ms later, once per
  // user; a pending one is dropped when its inputs change.
  private syncFollowUp() {
    const { appState, isLoading } = this.get();
    const loggedIn = appState?.userStatus?.isLoggedIn === true;
    const verified = isVerified(appState?.userStatus);
    const key = followUpUserKey(appState);
    const inputs = JSON.stringify([this.enabled, this.epoch, isLoading, loggedIn, verified, key]);
    if (inputs === this.followUpInputs) return;
    this.followUpInputs = inputs;
    clearTimeout(this.followUpTimer);
    this.followUpTimer = undefined;
    if (!this.enabled || isLoading || !loggedIn || verified || this.followUpDone.has(key)) return;
    const epoch = this.epoch;
    this.followUpTimer = setTimeout(() => {
      this.followUpDone.add(key);
      this.calls.loadAppState(true).then(
        (state) => {
          if (this.current(epoch) && this.followUpInputs === inputs) this.storeState(state);
        },
        () => undefined,
      );
    }, FOLLOW_UP_DELAY_MS);
  }
}
