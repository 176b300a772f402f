// Runs the steps the test program was given, one after the other, through the
// real bridge, and reports every answer, channel message and application event
// in the order they arrived. The run scripts judge the report.
const bridge = window.__PLOVAN_BRIDGE__;
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));

const EVENTS = [
  "catalog:updated", "programs:changed", "library:changed", "projects:changed",
  "files:dropped", "update:available", "app:closeRequested", "jobs:changed",
];

const order = [];
const events = [];
for (const name of EVENTS) {
  bridge.listen(name, (payload) => {
    events.push({ name, payload });
    order.push({ event: name });
  });
}

async function run() {
  const steps = await bridge.invoke("net_probe_steps", {});
  const answers = {};
  const messages = {};
  const unanswered = [];
  const background = {};
  for (const step of steps) {
    const args = {};
    if (step.req !== undefined) args.req = step.req;
    // An install step takes the plan of an earlier preview and consents to what it shows.
    if (step.consentTo !== undefined) {
      const plan = (answers[step.consentTo] || {}).value || {};
      args.req = {
        planId: plan.planId,
        consent: {
          planId: plan.planId, sha256: (plan.artifact || {}).sha256, licenseSpdx: (plan.license || {}).spdx,
          targetDir: (plan.target || {}).dir, acceptedAt: new Date().toISOString(),
        },
      };
    }
    if (step.channel) {
      messages[step.name] = [];
      args.onEvent = {
        channelId: bridge.createChannel((m) => {
          messages[step.name].push(m);
          order.push({ step: step.name, message: m.type });
        }),
      };
    }
    // A step in the background is awaited by a later step naming it in "await";
    // "cancelActive" names such a step and cancels the first running job meanwhile.
    if (step.cancelActive) {
      // Once the background step's download is under way.
      for (let i = 0; i < 400 && !(messages[step.cancelActive] || []).some((m) => m.type === "downloadProgress"); i++) {
        await new Promise((r) => setTimeout(r, 50));
      }
      const active = await bridge.invoke("jobs_active", {});
      answers[step.name] = await settle(
        active.length > 0 ? bridge.invoke("job_cancel", { req: { jobId: active[0].id } }) : Promise.resolve(false));
      order.push({ step: step.name, answer: "value" });
      continue;
    }
    if (step.background) {
      background[step.name] = settle(bridge.invoke(step.command, args));
      order.push({ step: step.name, started: true });
      continue;
    }
    const pending = step.await !== undefined ? background[step.await] : settle(bridge.invoke(step.command, args));
    const answer = await Promise.race([
      pending,
      new Promise((r) => setTimeout(() => r(null), (step.timeoutSeconds || 60) * 1000)),
    ]);
    if (answer === null) {
      unanswered.push(step.name);
      break;
    }
    order.push({ step: step.name, answer: answer.value !== undefined ? "value" : "error" });
    answers[step.name] = answer;
  }
  // Events sent right after the last answer still arrive.
  await new Promise((r) => setTimeout(r, 300));
  await bridge.invoke("net_probe_report", { req: { report: { answers, messages, events, order, unanswered } } });
}

run().catch((e) => bridge.invoke("net_probe_report", { req: { report: { crashed: String(e), unanswered: ["page"] } } }));
