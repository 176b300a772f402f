// Calls real commands of the table through the bridge, then waits for files
// dropped on the window; both are reported through probe_report.
import { bridge, results, check, settle } from "/assets/kit.js";
const report = (phase) => bridge.invoke("probe_report", { req: { phase, results: results.splice(0) } });

async function commandChecks() {
  const jobs = await settle(bridge.invoke("jobs_active", {}));
  const list = jobs.value;
  check("jobs_active answers the running job", Array.isArray(list) && list.length === 1 &&
    list[0].subject === "Fenstertest-Auftrag" && list[0].kind === "libraryScan" && list[0].progress === null,
    JSON.stringify(jobs));
  const bad = await settle(bridge.invoke("job_cancel", { req: { jobId: 5 } }));
  check("job_cancel refuses a number as jobId", typeof bad.error === "string" &&
    bad.error.startsWith("invalid args `req` for command `job_cancel`: invalid type: integer `5`"), JSON.stringify(bad));
  const missing = await settle(bridge.invoke("job_cancel", {}));
  check("job_cancel without req", missing.error ===
    "invalid args `req` for command `job_cancel`: command job_cancel missing required key req", JSON.stringify(missing));
  const cancel = await settle(bridge.invoke("job_cancel", { req: { jobId: "gibt-es-nicht" }, extra: 1 }));
  check("job_cancel of an unknown job answers false", cancel.value === false, JSON.stringify(cancel));
  for (const name of ["app_infos", "Jobs_active", "jobs_activ"]) {
    const r = await settle(bridge.invoke(name, {}));
    check(`unknown name ${name}`, r.error === `Command ${name} not found`, JSON.stringify(r));
  }
}

async function main() {
  try {
    await commandChecks();
  } catch (e) {
    check("command checks ran", false, e);
  }
  await bridge.listen("files:dropped", async (payload) => {
    const handles = payload.handles ?? [];
    check("files:dropped carries the registered handles in order",
      handles.map((h) => h.name).join(",") === "eins.png,ordner" && handles.every((h) => h.source === "drop") &&
      handles[0].mime === "image/png" && typeof handles[0].id === "string",
      JSON.stringify(handles.map((h) => [h.name, h.mime, h.source])));
    // Released 300 × 150 pixels into the window, whose scale factor is 1 here.
    check("drop position in logical pixels", payload.position?.x === 300 && payload.position?.y === 150,
      JSON.stringify(payload.position));
    await report("dropped");
  });
  await bridge.listen("app:closeRequested", async (payload) => {
    const jobs = payload.activeJobs ?? [];
    check("app:closeRequested lists the running job", jobs.length === 1 && jobs[0].subject === "Fenstertest-Auftrag",
      JSON.stringify(payload));
    await report("closeRequested");
  });
  await report("listening");
}
main();
