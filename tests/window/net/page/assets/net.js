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
    const answer = await Promise.race([
      settle(bridge.invoke(step.command, args)),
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
