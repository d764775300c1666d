// Stand-in for the interface until its build exists: brings the local service up the way the
// interface does on boot, and says how that went.
(async () => {
  const status = document.getElementById("status");
  try {
    const current = await window.talvane.invoke("backend_status");
    const started = current.running ? current : await window.talvane.invoke("ensure_backend_started");
    status.textContent = `${started.message} at ${started.apiUrl}`;
  } catch (error) {
    status.textContent = String(error);
  }
})();
