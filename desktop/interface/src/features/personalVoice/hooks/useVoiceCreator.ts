// One voice creator for the life of the voice block; leaving the screen releases its capture
// and its sample.
import { useEffect, useState, useSyncExternalStore } from "react";
import { VoiceCreator, type CreatorView, type VoiceCreatorDeps } from "../state/voiceCreator";

export function useVoiceCreator(makeDeps: () => VoiceCreatorDeps): { creator: VoiceCreator; view: CreatorView } {
  const [creator] = useState(() => new VoiceCreator(makeDeps()));
  const view = useSyncExternalStore(creator.subscribe, creator.get);
  useEffect(() => () => creator.release(), [creator]);
  return { creator, view };
}
