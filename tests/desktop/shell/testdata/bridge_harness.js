// Runs the injected bridge script against a fake window and fetch and checks
// its behaviour. Usage: node bridge_harness.js <script file>
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert/strict");

const source = fs.readFileSync(process.argv[2], "utf8");

function load(origin, respond) {
  const requests = [];
  const sandbox = {
    location: { origin },
    setTimeout,
    JSON, Map, Promise, Object, String, Number, encodeURIComponent,
    fetch: async (url, init) => {
      requests.push({ url, init });
      return respond(url, init);
    },
  };
  sandbox.window = sandbox;
  sandbox.top = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(source, sandbox);
  return { win: sandbox, requests };
}

function answer(kind, body, channels = "") {
  const headers = new Map([["x-plovan-answer", kind], ["x-plovan-channels", channels]]);
  return { headers: { get: (n) => (headers.has(n) ? headers.get(n) : null) }, text: async () => body };
}

const tick = () => new Promise((r) => setImmediate(r));

async function main() {
  // Not installed outside the page's own origin.
  assert.equal(load("https://example.com", () => answer("result", "1")).win.__PLOVAN_BRIDGE__, undefined);

  // Call form and the three kinds of answer.
  {
    const { win, requests } = load("plovan://localhost", (url) => {
      if (url.endsWith("/ok")) return answer("result", '{"a":1}');
      if (url.endsWith("/none")) return answer("result", "null");
      if (url.endsWith("/err")) return answer("error", '{"kind":"busy","reason":"jobRunning"}');
      if (url.endsWith("/down")) throw new TypeError("Load failed");
      return answer("text", "Command x%2Fy not found");
    });
    const b = win.__PLOVAN_BRIDGE__;
    assert.deepEqual(await b.invoke("ok", { req: { x: 1 } }), { a: 1 });
    assert.equal(requests[0].url, "ipc://localhost/ok");
    assert.equal(requests[0].init.method, "POST");
    assert.equal(requests[0].init.body, '{"req":{"x":1}}');
    assert.equal(requests[0].init.headers["x-plovan-key"], "k-123");
    assert.equal(requests[0].init.headers["content-type"], "application/json");
    assert.equal(await b.invoke("none"), null);
    assert.equal(requests[1].init.body, "{}");
    await assert.rejects(b.invoke("err", {}), (e) => e.kind === "busy" && e.reason === "jobRunning");
    await assert.rejects(b.invoke("x/y", {}), (e) => e === "Command x%2Fy not found");
    assert.equal(requests[3].url, "ipc://localhost/x%2Fy");
    await assert.rejects(b.invoke("down", {}), (e) => e === "Keine Verbindung zum Programm");
    // A key the page sets itself does not replace the run key.
    const bytes = new Uint8Array([1, 2, 3]);
    await b.invokeRaw("ok", bytes, { "x-plovan-export-meta": "%7B%7D", "x-plovan-key": "forged" });
    const raw = requests[requests.length - 1].init;
    assert.equal(raw.body, bytes);
    assert.equal(raw.headers["x-plovan-key"], "k-123");
    assert.equal(raw.headers["x-plovan-export-meta"], "%7B%7D");
    assert.equal(raw.headers["content-type"], "application/octet-stream");
    // The page cannot replace the object.
    assert.throws(() => { win.__PLOVAN_BRIDGE__ = null; }, TypeError);
    assert.notEqual(win.__PLOVAN_BRIDGE__, null);
  }

  // Channel messages: in sequence order, all before the call settles.
  {
    let release;
    const gate = new Promise((r) => (release = r));
    const { win } = load("plovan://localhost", async () => {
      await gate;
      return answer("result", '"done"', "1=3");
    });
    const b = win.__PLOVAN_BRIDGE__;
    const seen = [];
    const id = b.createChannel((m) => seen.push(m.n));
    assert.equal(id, 1);
    let settled = null;
    const call = b.invoke("scan", { onEvent: { channelId: id } }).then((v) => (settled = { v, seen: [...seen] }));
    win.__plovanShell.message(id, 1, '{"n":1}');
    assert.deepEqual(seen, []);
    win.__plovanShell.message(id, 0, '{"n":0}');
    assert.deepEqual(seen, [0, 1]);
    release();
    for (let i = 0; i < 5; i++) await tick();
    assert.equal(settled, null, "the answer waits for the third message");
    win.__plovanShell.message(id, 2, '{"n":2}');
    win.__plovanShell.message(id, 2, '{"n":2}');  // a repeat is dropped
    await call;
    assert.deepEqual(settled, { v: "done", seen: [0, 1, 2] });
    b.closeChannel(id);
    win.__plovanShell.message(id, 3, '{"n":3}');
    assert.deepEqual(seen, [0, 1, 2]);
    assert.equal(b.createChannel(() => {}), 2);
  }

  // A callback that throws does not stop later messages; events reach their listeners.
  {
    const { win } = load("plovan://localhost", () => answer("result", "null"));
    const b = win.__PLOVAN_BRIDGE__;
    const thrown = [];
    process.removeAllListeners("uncaughtException");
    process.on("uncaughtException", (e) => thrown.push(e.message));
    const seen = [];
    const id = b.createChannel((m) => { seen.push(m.n); if (m.n === 0) throw new Error("boom"); });
    win.__plovanShell.message(id, 0, '{"n":0}');
    win.__plovanShell.message(id, 1, '{"n":1}');
    assert.deepEqual(seen, [0, 1]);

    const got = [];
    const l1 = await b.listen("jobs:changed", (p) => got.push(["a", p.active.length]));
    await b.listen("jobs:changed", (p) => got.push(["b", p.active.length]));
    await b.listen("library:changed", () => got.push(["c"]));
    win.__plovanShell.event("jobs:changed", '{"active":[1,2],"finished":null}');
    await b.unlisten("jobs:changed", l1);
    win.__plovanShell.event("jobs:changed", '{"active":[],"finished":null}');
    win.__plovanShell.event("unknown:event", "{}");
    assert.deepEqual(got, [["a", 2], ["b", 2], ["b", 0]]);
    await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(thrown, ["boom"]);
  }
  console.log("bridge script: all checks passed");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
