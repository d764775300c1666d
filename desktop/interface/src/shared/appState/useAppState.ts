// How screens read the store: the snapshot, and the user status to show (the last verified one
// stands in for an unverified answer for a short while).
import { useSyncExternalStore } from "react";
import type { AppStateStore, StoreSnapshot } from "./appStateStore";
import { effectiveUser, type EffectiveUser } from "./userStatus";

export function useAppState(store: AppStateStore): StoreSnapshot {
  return useSyncExternalStore(store.subscribe, store.get);
}

export function useEffectiveUser(store: AppStateStore): EffectiveUser {
  const { appState } = useAppState(store);
  const snapshot = useSyncExternalStore(store.subscribeVerified, store.getVerified);
  return effectiveUser(appState, snapshot, Date.now());
}
