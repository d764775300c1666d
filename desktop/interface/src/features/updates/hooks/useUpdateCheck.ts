// The update check, once per page life when the interface mounts.
import { useEffect, useRef } from "react";
import { runUpdateCheck, type RequiredUpdate, type UpdateDeps } from "../api/updateFlow";

export function useUpdateCheck(deps: UpdateDeps, onRequired: (required: RequiredUpdate) => void) {
  const ran = useRef(false);
  const latest = useRef(onRequired);
  latest.current = onRequired;
  useEffect(() => {
    if (ran.current) return;
    ran.current = true;
    void runUpdateCheck(deps, (required) => latest.current(required));
  }, [deps]);
}
