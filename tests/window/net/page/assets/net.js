// Runs the steps the test program was given, one after the other, through the
// real bridge, and reports every answer, channel message and application event
// in the order they arrived. The run scripts judge the report.
import { bridge, settle } from "/assets/kit.js";

const EVENTS = [
  "catalog:updated", "programs:changed", "library:changed", "projects:changed",
  "files:dropped", "update:available", "app:closeRequested", "jobs:changed",
];

// A text "${step.a.0.b}" in a request stands for that member of an earlier
// step's answer, so a step can name what an earlier one made (a handle id).
function resolve(value, answers) {
  if (typeof value === "string") {
    const ref = /^\$\{([^}]+)\}$/.exec(value);
    if (!ref) return value;
    const [step, ...path] = ref[1].split(".");
    return path.reduce((v, key) => (v == null ? v : v[key]), (answers[step] || {}).value);
  }
  if (Array.isArray(value)) return value.map((v) => resolve(v, answers));
  if (value && typeof value === "object")
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, resolve(v, answers)]));
  return value;
}

const order = [];
const events = [];
for (const name of EVENTS) {
  bridge.listen(name, (payload) => {
    events.push({ name, payload, atMs: Date.now() });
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
    // A step naming no command, no job to cancel and no step to await only waits.
    if (step.command === undefined && step.cancelActive === undefined && step.await === undefined) {
      await new Promise((r) => setTimeout(r, (step.waitSeconds || 0) * 1000));
      order.push({ step: step.name, waited: step.waitSeconds || 0 });
      continue;
    }
    const args = {};
    if (step.req !== undefined) args.req = resolve(step.req, answers);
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
  const clock = await settle(bridge.invoke("net_probe_clock", {}));
  await bridge.invoke("net_probe_report", {
    req: { report: { answers, messages, events, order, unanswered, setupAtMs: clock.value?.setupAtMs ?? null } },
  });
}

run().catch((e) => bridge.invoke("net_probe_report", { req: { report: { crashed: String(e), unanswered: ["page"] } } }));
