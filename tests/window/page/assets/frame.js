// Runs in a sandboxed frame of no origin: calls with the run key it was given.
const key = decodeURIComponent(location.hash.slice(1));
const prefix = window.__PLOVAN_BRIDGE__ ? "bridge:" : "nobridge:";
fetch("ipc://localhost/probe_echo", {
  method: "POST", headers: { "content-type": "application/json", "x-plovan-key": key }, body: "{}",
})
  .then((r) => r.text())
  .then((text) => parent.postMessage({ probe: true, text: prefix + text }, "*"))
  .catch((e) => parent.postMessage({ probe: true, text: prefix + "Fehler " + e }, "*"));
