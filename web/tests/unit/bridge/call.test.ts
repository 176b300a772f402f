import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invokeCommand, invokeExportSaveImage, makeChannel, setRethrowAsync } from "../../../src/bridge/call";
import { installFakeBridge } from "../fakeBridge";

afterEach(() => {
  delete window.__PLOVAN_IPC_ERRORS__;
  delete window.__PLOVAN_BRIDGE__;
});

describe("invokeCommand (the untyped road under call)", () => {
  it("sends an empty object, the request, and the channel by its id", async () => {
    const fake = installFakeBridge({ app_info: { value: { appVersion: "0.1.0" } }, library_get: { value: 1 }, library_scan: { value: 2 } });
    await expect(invokeCommand("app_info")).resolves.toEqual({ appVersion: "0.1.0" });
    await invokeCommand("library_get", { req: { entryId: "e1" } });
    const channel = makeChannel(() => {});
    await invokeCommand("library_scan", { onEvent: channel });
    expect(fake.calls.map((c) => c.args)).toEqual([{}, { req: { entryId: "e1" } }, { onEvent: { channelId: channel.id } }]);
    expect(channel.id).toBeGreaterThan(0);
  });

  it("rejects with an AppError and records it when the harness asks for it", async () => {
    installFakeBridge({
      library_scan: { error: { kind: "busy", reason: "jobRunning", jobId: "j1" } },
      settings_get: { error: JSON.stringify({ kind: "libraryNotConfigured" }) },
    });
    window.__PLOVAN_IPC_ERRORS__ = [];
    await expect(invokeCommand("library_scan")).rejects.toEqual({ kind: "busy", reason: "jobRunning", jobId: "j1" });
    await expect(invokeCommand("settings_get")).rejects.toEqual({ kind: "libraryNotConfigured" });
    await expect(invokeCommand("app_infos")).rejects.toEqual({
      kind: "internal",
      message: "Command app_infos not found",
      correlationId: "unbekannt",
    });
    expect(window.__PLOVAN_IPC_ERRORS__.map((e) => e.cmd)).toEqual(["library_scan", "settings_get", "app_infos"]);
  });

  it("fails as internal without a bridge and never creates the error list itself", async () => {
    await expect(invokeCommand("app_info")).rejects.toMatchObject({ kind: "internal", message: "Keine Verbindung zum Programm" });
    expect(window.__PLOVAN_IPC_ERRORS__).toBeUndefined();
  });
});

describe("progress channels", () => {
  let rethrown: unknown[];
  beforeEach(() => {
    rethrown = [];
    setRethrowAsync((e) => rethrown.push(e));
  });

  it("delivers messages in order, survives a throwing callback and is released after the call", async () => {
    const messages = [{ type: "started", jobId: "j1" }, { type: "progress", scanned: 1, found: 1 }, { type: "finished", status: {} }];
    const fake = installFakeBridge({ library_scan: { value: { ok: true }, messages } });
    const seen: unknown[] = [];
    const channel = makeChannel((m: { type: string }) => {
      seen.push(m);
      if (m.type === "started") throw new Error("Ansicht kaputt");
    });
    await invokeCommand("library_scan", { onEvent: channel });
    expect(seen).toEqual(messages);
    expect(rethrown).toEqual([new Error("Ansicht kaputt")]);
    expect(fake.openChannels()).not.toContain(channel.id);
    expect(fake.send(channel.id, { type: "late" })).toBe(false);
  });

  it("releases the channel after a failed call too", async () => {
    const fake = installFakeBridge({ install_start: { error: { kind: "cancelled" } } });
    const channel = makeChannel(() => {});
    await expect(invokeCommand("install_start", { req: { planId: "p" }, onEvent: channel })).rejects.toEqual({ kind: "cancelled" });
    expect(fake.openChannels()).toEqual([]);
  });
});

describe("invokeExportSaveImage", () => {
  it("sends the bytes as the body and the meta URI-encoded in the header", async () => {
    const handle = { id: "h1", name: "Hemd.png" };
    const fake = installFakeBridge({ export_save_image: { value: handle } });
    const meta = { fileName: "Hemd – grün.png", format: "png" as const, destination: { kind: "dialog" as const } };
    await expect(invokeExportSaveImage(new Uint8Array([137, 80, 78, 71]), meta)).resolves.toEqual(handle);
    const [call] = fake.callsOf("export_save_image");
    expect(call?.body).toEqual([137, 80, 78, 71]);
    const header = call?.headers?.["x-plovan-export-meta"] ?? "";
    expect(header).toMatch(/^[\x21-\x7e]+$/);
    expect(JSON.parse(decodeURIComponent(header))).toEqual(meta);
  });

  it("records failures under export_save_image", async () => {
    installFakeBridge({ export_save_image: { error: { kind: "invalidInput", field: "format", reason: "x" } } });
    window.__PLOVAN_IPC_ERRORS__ = [];
    await expect(
      invokeExportSaveImage(new Uint8Array([1]), { fileName: "a", format: "jpeg", destination: { kind: "dialog" } }),
    ).rejects.toMatchObject({ kind: "invalidInput" });
    expect(window.__PLOVAN_IPC_ERRORS__).toEqual([
      { cmd: "export_save_image", error: { kind: "invalidInput", field: "format", reason: "x" } },
    ]);
  });
});

vi.setConfig({ testTimeout: 5000 });
