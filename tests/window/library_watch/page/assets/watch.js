// Listens for library events through the real bridge, tells the test program
// when it listens, and hands every event on to it.
import { bridge } from "/assets/kit.js";
const log = document.getElementById("log");

async function run() {
  await bridge.listen("library:changed", async (payload) => {
    log.textContent += JSON.stringify(payload) + "\n";
    const next = await bridge.invoke("library_watch_report", { req: { payload } });
    if (next === "close") await bridge.invoke("app_close", { req: { force: false } });
  });
  await bridge.invoke("library_watch_ready", {});
}

run();
