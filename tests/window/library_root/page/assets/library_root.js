// Chooses a library folder through the real folder dialog, which the test
// program answers, and uses it; after the restart it asks for the status.
import { bridge, settle, sleep } from "/assets/kit.js";

const order = [];
bridge.listen("library:changed", (payload) => order.push({ library: payload }));
bridge.listen("projects:changed", (payload) => order.push({ projects: payload }));

async function run() {
  const answers = {};
  answers.phase = await bridge.invoke("library_root_probe_phase", {});
  if (answers.phase === "first") {
    answers.candidate = await settle(bridge.invoke("library_choose_root", {}));
    const id = answers.candidate.value ? answers.candidate.value.candidateId : "fehlt";
    answers.used = await settle(bridge.invoke("library_use_root", { req: { candidateId: id, initialize: true } }));
    order.push("answer");
    for (let i = 0; i < 200 && !order.some((o) => o.library && o.library.reason === "scan"); i++) await sleep(50);
    answers.order = order.slice();
  } else {
    for (let i = 0; i < 200; i++) {
      answers.status = await settle(bridge.invoke("library_status", {}));
      if (answers.status.value && answers.status.value.configured) break;
      await sleep(50);
    }
  }
  answers.status = await settle(bridge.invoke("library_status", {}));
  document.getElementById("log").textContent = JSON.stringify(answers, null, 2);
  await bridge.invoke("library_root_probe_report", { req: { answers } });
}

run();
