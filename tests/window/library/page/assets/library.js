// Drives the library commands through the real bridge and hands what came back
// to the test program, which compares it with the library on disk and in the core.
import { bridge, settle, sleep } from "/assets/kit.js";

// One log of channel messages, events and answers, in the order they arrived.
const order = [];
const events = [];
bridge.listen("library:changed", (payload) => {
  events.push(payload);
  order.push({ event: payload });
});

function scan(tag, onStarted) {
  const messages = [];
  const channel = bridge.createChannel((m) => {
    messages.push(m);
    order.push({ [tag]: m.type });
    if (m.type === "started" && onStarted) onStarted(m.jobId);
  });
  const answer = settle(bridge.invoke("library_scan", { onEvent: { channelId: channel } })).then((a) => {
    order.push({ [tag]: "answer" });
    return a;
  });
  return { messages, answer };
}

async function run() {
  const answers = {};
  // The library opens at start, in the background: wait for it.
  for (let i = 0; i < 200; i++) {
    answers.statusAtStart = await settle(bridge.invoke("library_status", {}));
    if (answers.statusAtStart.value && answers.statusAtStart.value.configured) break;
    await sleep(50);
  }

  // A scan with a second one started once the first has begun: that one is busy.
  let second;
  const first = scan("first", () => {
    second = scan("second");
  });
  answers.scan = await first.answer;
  answers.scanMessages = first.messages;
  while (!second) await sleep(10);
  answers.busy = await second.answer;
  answers.busyMessages = second.messages;
  answers.scanOrder = order.splice(0);

  // A scan cancelled as soon as it has started.
  let cancelled;
  const third = scan("third", (jobId) => {
    cancelled = settle(bridge.invoke("job_cancel", { req: { jobId } }));
  });
  answers.cancelled = await third.answer;
  answers.cancelledMessages = third.messages;
  answers.cancelAccepted = await cancelled;
  answers.jobsRecent = await settle(bridge.invoke("jobs_recent", {}));

  answers.status = await settle(bridge.invoke("library_status", {}));
  answers.query = await settle(bridge.invoke("library_query", { req: { text: "SONNE", sort: "nameAsc" } }));
  const sun = answers.query.value && answers.query.value.entries[0];
  const id = sun ? sun.id : "fehlt";
  answers.get = await settle(bridge.invoke("library_get", { req: { entryId: id } }));
  answers.getUnknown = await settle(bridge.invoke("library_get", { req: { entryId: id.toUpperCase() } }));
  await bridge.invoke("library_probe_check", { req: { answers } });

  // Metadata, bulk tags and collections.
  answers.update = await settle(bridge.invoke("library_update_meta", {
    req: { entryId: id, patch: { title: "  Sonne am Meer ", tags: ["Sommer", "sommer", "Strand"], status: "approved" } },
  }));
  answers.collections = await settle(bridge.invoke("library_set_collections", {
    req: { collections: [{ id: "kunde-a", name: "Kunde A", hex: "#A1B2C3" }, { id: "messe", name: "Messe", hex: "#000000" }] },
  }));
  const others = await settle(bridge.invoke("library_query", { req: { text: "motive/", limit: 500 } }));
  const ids = others.value ? others.value.entries.map((e) => e.id) : [];
  answers.bulk = await settle(bridge.invoke("library_bulk_meta", {
    req: { entryIds: ids, addTags: ["Neu"], removeTags: ["STRAND"], collection: "kunde-a" },
  }));
  answers.bulkIds = ids;

  // A handle of the entry, its preview, and an import of that handle.
  answers.handle = await settle(bridge.invoke("library_entry_handle", { req: { entryId: id } }));
  const url = answers.handle.value && answers.handle.value.url;
  if (url) {
    const response = await fetch(url);
    answers.fetched = { status: response.status, bytes: (await response.arrayBuffer()).byteLength, type: response.headers.get("content-type") };
  }
  const handleId = answers.handle.value ? answers.handle.value.id : "fehlt";
  answers.imported = await settle(bridge.invoke("library_import", { req: { handleIds: [handleId], meta: { tags: ["Import"] } } }));
  answers.thumbsCleared = await settle(bridge.invoke("library_thumbnails_clear", {}));
  answers.events = events.slice();

  document.getElementById("log").textContent = JSON.stringify(answers, null, 2);
  await bridge.invoke("library_probe_report", { req: { answers } });
}

run();
