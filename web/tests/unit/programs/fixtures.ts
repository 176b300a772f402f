import type { InstallationView, InstallPlan, JobInfo, ProgramView } from "../../../src/store";

export function installation(extra: Partial<InstallationView> = {}): InstallationView {
  return {
    id: "krita-plovan",
    kind: "plovan",
    version: "5.2.6",
    location: "/home/ana/.local/share/plovan/programme/krita",
    managedByPlovan: true,
    verified: null,
    problems: [],
    ...extra,
  };
}

export function program(extra: Partial<ProgramView> = {}): ProgramView {
  return {
    id: "krita",
    name: "Krita",
    category: "raster",
    description: "Malprogramm",
    license: { spdx: "GPL-3.0-or-later" },
    supportedOnThisPlatform: true,
    latest: { version: "5.2.9", releasedAt: "2026-02-01T00:00:00Z", downloadSize: 314572800, availableForThisPlatform: true },
    installations: [],
    preferredInstallationId: null,
    updateAvailable: false,
    setup: null,
    ...extra,
  };
}

export function installJob(extra: Partial<JobInfo> = {}): JobInfo {
  return {
    id: "job-1",
    kind: "install",
    subject: "Krita",
    startedAt: "2026-03-05T10:00:00Z",
    cancellable: true,
    progress: 0.3,
    phase: "download",
    needsAttention: false,
    ...extra,
  };
}

export function plan(extra: Partial<InstallPlan> = {}): InstallPlan {
  return {
    planId: "plan-1",
    programId: "krita",
    programName: "Krita",
    version: "5.2.9",
    channel: "stable",
    source: { host: "download.example.org", url: "https://download.example.org/krita/5.2.9/krita.appimage", mirrorRedirects: true },
    license: { spdx: "GPL-3.0-or-later", name: "GNU General Public License v3.0 or later" },
    artifact: { size: 314572800, sha256: "a".repeat(64), checksumOrigin: "upstream" },
    target: { dir: "/home/ana/.local/share/plovan/programme", requiredBytes: 943718400, availableBytes: 53687091200 },
    replaces: null,
    existing: [],
    notes: [],
    ...extra,
  };
}
