// Asks the kit and the template list through the real bridge, fetches every
// asset URL of their answers, writes and reads one document of each module and
// makes two files from shipped templates, then hands everything to the test program.
import { bridge, settle, assetUrls, fetched } from "/assets/kit.js";

const mockup = {
  schemaVersion: 1,
  module: "mockup",
  data: {
    templateId: "tee-front",
    colorId: "schwarz",
    placement: { widthMm: 280, offsetTopMm: 0, offsetCenterMm: 0 },
    background: { kind: "template" },
    exportSizePx: { width: 1200, height: 1400 },
  },
};
const social = {
  schemaVersion: 1,
  module: "social",
  data: {
    templateId: "story-drop",
    format: "story",
    texts: { titel: "Drop 05", termin: "Samstag" },
    images: { foto: null },
    colorOverrides: {},
    exportFormat: "png",
  },
};

async function run() {
  const answers = {
    brand: await settle(bridge.invoke("brand_get", {})),
    mockups: await settle(bridge.invoke("mockup_templates_list", {})),
    social: await settle(bridge.invoke("social_templates_list", {})),
    templates: await settle(bridge.invoke("templates_list", {})),
  };
  const urls = assetUrls([answers.brand.value, answers.mockups.value, answers.social.value, answers.templates.value], []);
  const fetches = [];
  for (const url of new Set(urls)) fetches.push(await fetched(url));

  const project = await settle(bridge.invoke("project_create", { req: { name: "Fenstertest" } }));
  await settle(bridge.invoke("project_create", { req: { name: "Anderes" } }));
  const projectId = project.value ? project.value.id : "";
  const rel = { mockup: "Mockups/Test.mockup.json", social: "Social\\Test.social.json" };
  const documents = {};
  for (const [name, document] of [["mockup", mockup], ["social", social]]) {
    const written = await settle(
      bridge.invoke("project_write_document", { req: { projectId, relPath: rel[name], document } }),
    );
    const read = await settle(bridge.invoke("project_read_document", { req: { projectId, relPath: rel[name] } }));
    documents[name] = { written, read: read.value === undefined ? read : JSON.stringify(read.value) };
  }
  const reel = await settle(
    bridge.invoke("project_new_file", { req: { projectId, templateId: "builtin:reel-kdenlive", fileName: "Mein Reel" } }),
  );
  const post = await settle(
    bridge.invoke("project_new_file", { req: { projectId, templateId: "builtin:social-post", fileName: "Zitat" } }),
  );
  const report = { answers, fetches, project, documents, reel, post };
  document.getElementById("log").textContent = JSON.stringify(report, null, 2);
  await bridge.invoke("projects_probe_report", { req: report });
}

run();
