import type { InstallationView, InstallPlan, InstallTarget, JobInfo, ProgramView, SetupPackStatus, SetupScopeStatus } from "../../../../src/store";

export function installation(extra: Partial<InstallationView> = {}): InstallationView {
  return {
    id: "krita-plovan",
    programId: "krita",
    kind: "plovan",
    version: "5.2.6",
    location: "/home/ana/.local/share/plovan/programme/krita",
    managedByPlovan: true,
    launchable: true,
    installedAt: "2026-02-02T00:00:00Z",
    detectedAt: "2026-02-02T00:00:00Z",
    verified: null,
    problems: [],
    setupScopeId: null,
    ...extra,
  };
}

export function program(extra: Partial<ProgramView> = {}): ProgramView {
  return {
    id: "krita",
    name: "Krita",
    vendor: "Krita-Stiftung",
    category: "raster",
    description: "Malprogramm",
    license: { spdx: "GPL-3.0-or-later", name: "GNU General Public License v3.0 or later", url: "https://www.gnu.org/licenses/gpl-3.0.html" },
    supportedOnThisPlatform: true,
    latest: { version: "5.2.9", channel: "stable", releasedAt: "2026-02-01T00:00:00Z", downloadSize: 314572800, availableForThisPlatform: true },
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
    source: { label: "krita.org", host: "download.example.org", url: "https://download.example.org/krita/5.2.9/krita.appimage", mirrorRedirects: true },
    license: { spdx: "GPL-3.0-or-later", name: "GNU General Public License v3.0 or later", url: "https://www.gnu.org/licenses/gpl-3.0.html" },
    artifact: { kind: "appImage", fileName: "krita.appimage", size: 314572800, sha256: "a".repeat(64), checksumSource: "https://download.example.org/krita/5.2.9/krita.appimage.sha256", checksumOrigin: "upstream", signature: null },
    target: target({ dir: "/home/ana/.local/share/plovan/programme", requiredBytes: 943718400, availableBytes: 53687091200 }),
    replaces: null,
    existing: [],
    notes: [],
    createdAt: "2026-03-05T10:00:00Z",
    expiresAt: "2026-03-05T10:10:00Z",
    ...extra,
  };
}

export function target(extra: Partial<InstallTarget> = {}): InstallTarget {
  return { dir: "/home/ana/.local/share/plovan/programme", requiredBytes: 1, availableBytes: 1, portable: false, needsAdmin: false, ...extra };
}

export function scope(extra: Partial<SetupScopeStatus> = {}): SetupScopeStatus {
  return { scopeId: "s1", scopeKind: "userProfile", componentsApplied: [], targetRoots: [], installationIds: ["krita-plovan"], status: "applied", record: null, ...extra };
}

export function pack(scopes: SetupScopeStatus[], extra: Partial<SetupPackStatus> = {}): SetupPackStatus {
  return { packId: "krita-pack", programId: "krita", title: "Plovan für Krita", packVersion: "1.0.0", requiresPacks: [], scopes, ...extra };
}
