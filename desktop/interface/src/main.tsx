import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import { FailureGuard } from "./app/FailureGuard";
import { createServices } from "./app/services";
import { createSupabaseAuthClient } from "./features/auth/api/supabaseAuthClient";
import "@fontsource-variable/host-grotesk/index.css";
import "./styles.css";

const rootElement = document.getElementById("root");
if (!rootElement) {
  console.error("Talvane boot failed", "Missing #root element");
} else {
  // Tells the boot page's watchdog that the bundle arrived.
  document.documentElement.dataset.talvaneMounted = "true";
  const services = createServices(createSupabaseAuthClient());
  createRoot(rootElement).render(
    <FailureGuard>
      <AppRoot services={services} />
    </FailureGuard>,
  );
}
