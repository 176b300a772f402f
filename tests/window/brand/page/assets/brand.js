// Calls the three brand commands through the real bridge, fetches every asset
// URL their answers carry, and hands both to the test program.
import { bridge, settle, assetUrls, fetched } from "/assets/kit.js";

async function run() {
  const answers = {
    brand: await settle(bridge.invoke("brand_get", {})),
    mockups: await settle(bridge.invoke("mockup_templates_list", { req: { ignored: true } })),
    social: await settle(bridge.invoke("social_templates_list", {})),
  };
  const urls = assetUrls([answers.brand.value, answers.mockups.value, answers.social.value], []);
  const fetches = [];
  for (const url of urls) fetches.push(await fetched(url));
  document.getElementById("log").textContent = JSON.stringify({ answers, fetches }, null, 2);
  await bridge.invoke("brand_probe_report", { req: { answers, fetches } });
}

run();
