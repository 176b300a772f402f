// Checks the shell's layer from inside its own page and reports through probe_report.
import { bridge, results, check, sleep, settle } from "/assets/kit.js";
const within = (ms, p) => Promise.race([p, sleep(ms).then(() => { throw "Zeit abgelaufen"; })]);

async function pageChecks() {
  check("origin", location.origin === "plovan://localhost", location.origin);
  check("inline script blocked", window.__inlineScriptRan !== true);
  // The page may fetch nothing but the command channel and the schemes, not even itself: the
  // policy in force shows in the report of a refused fetch.
  const violation = new Promise((resolve) => document.addEventListener("securitypolicyviolation", resolve, { once: true }));
  const remote = await settle(fetch("https://example.com/"));
  check("remote fetch refused", remote.error !== undefined);
  const own = await settle(fetch("/index.html"));
  check("fetch of own files refused", own.error !== undefined);
  const report = await within(2000, violation).catch(() => null);
  const csp = report ? report.originalPolicy : "";
  check("page policy sent", csp.startsWith("default-src 'none'; base-uri 'none'; connect-src ipc:") &&
    /script-src 'self'( plovan:)?( 'sha256-[A-Za-z0-9+/]+={0,2}')+;/.test(csp), csp);
  const box = document.getElementById("box");
  box.style.width = "123px";
  check("style attribute applies", getComputedStyle(box).width === "123px", getComputedStyle(box).width);
  check("no new windows", window.open("plovan://localhost/index.html") === null);
  // The test program answers the program's message dialogs with OK.
  alert("Hinweis aus dem Fenstertest");
  check("confirm becomes a dialog that answers true for OK", confirm("Weiter?") === true);

  const head = await fetch("pvasset://localhost/shared/logo.svg?x=1", { method: "HEAD" });
  const headBody = await head.text();
  check("scheme HEAD: length without body", head.status === 200 && head.headers.get("content-length") === "41" &&
    headBody === "" && head.headers.get("x-seen") === "pvasset HEAD /shared/logo.svg plovan://localhost main",
    `${head.status} ${head.headers.get("content-length")} ${head.headers.get("x-seen")}`);
  const get = await fetch("pvasset://localhost/shared/logo.svg");
  const getBody = await get.text();
  check("scheme GET", get.status === 200 && getBody.startsWith("<svg") && get.headers.get("content-type") === "image/svg+xml",
    `${get.status} ${get.headers.get("content-type")} ${getBody}`);
  const missing = await fetch("pvasset://localhost/nope");
  check("scheme 404", missing.status === 404, missing.status);
}

async function callChecks() {
  const echo = await settle(bridge.invoke("probe_echo", { req: { a: [1, "ü"] } }));
  check("result", echo.value && JSON.stringify(echo.value.args) === '{"req":{"a":[1,"ü"]}}', JSON.stringify(echo));
  const empty = await settle(bridge.invoke("probe_echo"));
  check("no args sends {}", empty.value && JSON.stringify(empty.value.args) === "{}", JSON.stringify(empty));

  const fail = await settle(bridge.invoke("probe_fail", {}));
  check("AppError object", fail.error && fail.error.kind === "busy" && fail.error.jobId === "j-1", JSON.stringify(fail));
  const text = await settle(bridge.invoke("probe_text", {}));
  check("layer text", text.error === "invalid args `req` for command `probe_text`: command probe_text missing required key req",
    JSON.stringify(text));
  const unknown = await settle(bridge.invoke("app_infos", {}));
  check("unknown name", unknown.error === "Command app_infos not found", JSON.stringify(unknown));
  const unlisted = await settle(bridge.invoke("probe_unlisted", {}));
  check("name outside the list", unlisted.error === "Command probe_unlisted not found", JSON.stringify(unlisted));

  const badKey = await fetch("ipc://localhost/probe_echo", {
    method: "POST", headers: { "content-type": "application/json", "x-plovan-key": "00000000000000000000" }, body: "{}",
  });
  const badKeyText = await badKey.text();
  check("wrong key", badKey.headers.get("x-plovan-answer") === "text" &&
    badKeyText === "Aufruf probe_echo abgelehnt: ungültiger Schlüssel", badKeyText);
  const noKey = await fetch("ipc://localhost/probe_echo", { method: "POST", body: "{}" });
  check("missing key", (await noKey.text()) === "Aufruf probe_echo abgelehnt: ungültiger Schlüssel");

  const bytes = new Uint8Array(70000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
  const meta = encodeURIComponent(JSON.stringify({ fileName: "Bild ä.png", format: "png" }));
  const raw = await settle(bridge.invokeRaw("probe_raw", bytes, { "x-plovan-export-meta": meta }));
  check("raw body and header", raw.value && raw.value.size === 70000 && raw.value.sum === bytes.reduce((a, b) => a + b, 0) &&
    raw.value.meta === meta, JSON.stringify(raw));

  const seen = [];
  const channel = bridge.createChannel((m) => seen.push(m.n));
  const progress = await settle(bridge.invoke("probe_progress", { onEvent: { channelId: channel } }));
  const inOrder = seen.length === 50 && seen.every((n, i) => n === i);
  check("channel messages in order before the answer", progress.value && progress.value.sent === 50 && inOrder,
    `${seen.length} ${JSON.stringify(progress)}`);
  bridge.closeChannel(channel);

  let got = null;
  const arrived = new Promise((resolve) => {
    bridge.listen("probe:event", (payload) => { got = payload; resolve(); });
  });
  const emitted = await settle(bridge.invoke("probe_emit", {}));
  await settle(within(5000, arrived));
  check("event reaches a listener", emitted.value === null && got && got.text === "Grüße \"ok\"\n", JSON.stringify(got));

  // A frame of no origin ("null") has no bridge; with the key it is still refused for its origin.
  const key = (await bridge.invoke("probe_key", {}));
  const frameAnswer = await new Promise((resolve) => {
    window.addEventListener("message", (e) => { if (e.data && e.data.probe) resolve(e.data.text); });
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.src = "/frame.html#" + encodeURIComponent(key);
    document.body.append(frame);
    setTimeout(() => resolve("keine Antwort"), 5000);
  });
  check("foreign origin", frameAnswer === "nobridge:Command probe_echo not allowed by ACL", frameAnswer);

  location.assign("https://example.com/");
  await sleep(300);
  check("navigation away refused", location.origin === "plovan://localhost" && document.getElementById("log") !== null);
}

async function main() {
  if (!bridge) {
    document.title = "keine Brücke";
    return;
  }
  const who = await bridge.invoke("probe_window", {});
  if (who === "main") {
    try { await pageChecks(); } catch (e) { check("page checks", false, e); }
    try { await callChecks(); } catch (e) { check("call checks", false, e); }
  } else {
    const other = await settle(bridge.invoke("probe_echo", {}));
    check("other window refused", other.error === "Command probe_echo not allowed by ACL", JSON.stringify(other));
  }
  await bridge.invoke("probe_report", { req: { window: who, results } });
}

main();
