import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { FailureGuard } from "./app/FailureGuard";
import { createServices } from "./app/services";
import { createSupabaseAuthClient } from "./features/auth/api/supabaseAuthClient";
import { applyServiceAddresses, type ServiceAddresses } from "./shared/config";
import { invoke, isInsideShell } from "./shared/shell/shellBridge";
import "@fontsource-variable/host-grotesk/index.css";
import "./styles.css";

// Inside the shell, a run against local stand-ins names its services; a shell without the
// command, or with none named, leaves the built-in ones.
async function takeShellAddresses() {
  if (!isInsideShell()) return;
  try {
    applyServiceAddresses(await invoke<ServiceAddresses>("service_addresses"));
  } catch (error) {
    console.warn("Service addresses unavailable:", error instanceof Error ? error.message : error);
  }
}

const rootElement = document.getElementById("root");
if (!rootElement) {
  console.error("Talvane boot failed", "Missing #root element");
} else {
  // Tells the boot page's watchdog that the bundle arrived.
  document.documentElement.dataset.talvaneMounted = "true";
  void takeShellAddresses().then(() => {
    const services = createServices(createSupabaseAuthClient());
    createRoot(rootElement).render(
      <FailureGuard>
        <AppRoot services={services} />
      </FailureGuard>,
    );
  });
}
