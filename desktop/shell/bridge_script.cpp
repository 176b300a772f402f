/*
 * Holds the page side of the bridge as script text and fills in the key and origin for this run.
 * The script leaves at once in a frame, on another origin or when already installed. Calls go out
 * as POST requests to the ipc scheme with the key in a header, while channel messages come in
 * separately through __plovanShell.message. Because the two paths can overtake each other,
 * messages carry sequence numbers and an answer carries counts: if message 1 arrives before 0 it
 * is held, then both are delivered, and an answer with count 2 is released only after that.
 */
#include "desktop/shell/bridge_script.h"

#include <fmt/format.h>

namespace pv::shell {
namespace {

// Outside text never enters this script: the layer passes channel messages and
// events as arguments of __plovanShell's functions. The key and the origin are
// the layer's own texts, written as JSON strings.
constexpr std::string_view k_script = R"js((() => {
  "use strict";
  const KEY = __KEY__;
  const ORIGIN = __ORIGIN__;
  if (window.top !== window || location.origin !== ORIGIN || "__PLOVAN_BRIDGE__" in window) return;

  const NO_CONNECTION = "Keine Verbindung zum Programm";
  const channels = new Map();   // id -> { onMessage, delivered, pending: Map(seq -> text), waiters: [] }
  const listeners = new Map();  // event -> Map(id -> handler)
  let nextChannel = 1;
  let nextListener = 1;

  const later = (error) => setTimeout(() => { throw error; }, 0);

  function settleWaiters(ch) {
    ch.waiters = ch.waiters.filter((w) => {
      if (ch.delivered >= w.count) { w.resolve(); return false; }
      return true;
    });
  }

  function message(id, seq, text) {
    const ch = channels.get(id);
    if (!ch || seq < ch.delivered) return;
    ch.pending.set(seq, text);
    while (ch.pending.has(ch.delivered)) {
      const next = ch.pending.get(ch.delivered);
      ch.pending.delete(ch.delivered);
      ch.delivered += 1;
      let parsed;
      try { parsed = JSON.parse(next); } catch (e) { later(e); continue; }
      try { ch.onMessage(parsed); } catch (e) { later(e); }
    }
    settleWaiters(ch);
  }

  function event(name, text) {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try { payload = JSON.parse(text); } catch (e) { later(e); return; }
    for (const handler of [...handlers.values()]) {
      try { handler(payload); } catch (e) { later(e); }
    }
  }

  // "3=2,5=0": channel 3 carried two messages before the answer, channel 5 none.
  function waitForChannels(header) {
    const waits = [];
    for (const part of (header || "").split(",")) {
      const [id, count] = part.split("=").map(Number);
      const ch = channels.get(id);
      if (!ch || !(count > ch.delivered)) continue;
      waits.push(new Promise((resolve) => ch.waiters.push({ count, resolve })));
    }
    return Promise.all(waits);
  }

  async function call(command, body, contentType, extraHeaders) {
    const headers = Object.assign({}, extraHeaders || {}, { "content-type": contentType, "x-plovan-key": KEY });
    let response;
    try {
      response = await fetch("ipc://localhost/" + encodeURIComponent(command), {
        method: "POST", headers, body, cache: "no-store", credentials: "omit",
      });
    } catch (e) {
      throw NO_CONNECTION;
    }
    const kind = response.headers.get("x-plovan-answer");
    const channelCounts = response.headers.get("x-plovan-channels");
    const text = await response.text();
    await waitForChannels(channelCounts);
    if (kind === "result") return text === "" ? null : JSON.parse(text);
    if (kind === "error") {
      let error;
      try { error = JSON.parse(text); } catch (e) { throw text; }
      throw error;
    }
    throw text || NO_CONNECTION;
  }

  const bridge = Object.freeze({
    invoke(command, args) {
      return call(String(command), JSON.stringify(args === undefined ? {} : args), "application/json", null);
    },
    invokeRaw(command, body, headers) {
      return call(String(command), body, "application/octet-stream", headers);
    },
    createChannel(onMessage) {
      const id = nextChannel++;
      channels.set(id, { onMessage, delivered: 0, pending: new Map(), waiters: [] });
      return id;
    },
    closeChannel(id) {
      const ch = channels.get(id);
      if (!ch) return;
      channels.delete(id);
      for (const w of ch.waiters) w.resolve();
    },
    listen(name, handler) {
      const id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return Promise.resolve(id);
    },
    unlisten(name, id) {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(id);
      return Promise.resolve();
    },
  });

  const shell = Object.freeze({ message, event });
  Object.defineProperty(window, "__PLOVAN_BRIDGE__", { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__plovanShell", { value: shell, enumerable: false, configurable: false, writable: false });
})();
)js";

// Writes text as a quoted JSON string, which is also a valid script literal. For example a"b
// becomes "a\"b". Bytes from 0x20 up are copied unchanged, so UTF-8 sequences stay whole, and the
// input has to be valid UTF-8 for the script to be so.
auto js_string(std::string_view text) -> std::string {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Replaces the first match only and leaves the text as it is when the marker is absent. A marker
// must therefore stand in the script at the place meant for the value before it appears anywhere
// else, including in comments of the script.
void replace_once(std::string& text, std::string_view marker, const std::string& value) {
    auto pos = text.find(marker);
    if (pos != std::string::npos) text.replace(pos, marker.size(), value);
}

}  // namespace

// Returns a fresh copy of the script for each call, so the template keeps its markers. Both
// arguments are plain text; the quotes come from js_string, which is why the markers stand
// unquoted in the template.
auto bridge_script(std::string_view key, std::string_view page_origin) -> std::string {
    std::string script(k_script);
    // The key goes in first, and the search for the second marker then runs over text that already
    // holds it. A key containing the text __ORIGIN__ would be hit in place of the real marker, so
    // keys must not contain it.
    replace_once(script, "__KEY__", js_string(key));
    replace_once(script, "__ORIGIN__", js_string(page_origin));
    return script;
}

}  // namespace pv::shell
