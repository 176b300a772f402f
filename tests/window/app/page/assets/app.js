// Calls the application and job commands through the real bridge and hands
// the answers to the test program, which compares them with what it knows.
import { bridge, settle } from "/assets/kit.js";

async function run() {
  const answers = {
    appInfo: await settle(bridge.invoke("app_info", {})),
    jobsRecent: await settle(bridge.invoke("jobs_recent", {})),
    jobsActive: await settle(bridge.invoke("jobs_active", {})),
    cancelUnknown: await settle(bridge.invoke("job_cancel", { req: { jobId: "00000000-0000-4000-8000-000000000000" } })),
    cancelNumber: await settle(bridge.invoke("job_cancel", { req: { jobId: 7 } })),
    catalogStatus: await settle(bridge.invoke("catalog_status", {})),
  };
  document.getElementById("log").textContent = JSON.stringify(answers, null, 2);
  const next = await bridge.invoke("app_probe_report", { req: { answers } });
  if (next === "close") await bridge.invoke("app_close", { req: { force: false } });
}

run();
