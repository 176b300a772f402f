// Command calls: every call of the page goes through invokeCommand or invokeExportSaveImage.
import { bridgeCloseChannel, bridgeCreateChannel, bridgeInvoke, bridgeInvokeRaw } from "./bridge";
import { EXPORT_META_HEADER } from "./constants";
import { type AppError, normalizeError } from "./errors";
import type { ExportImageMeta, FileHandleInfo } from "./types";

// A failure thrown out of a progress callback must surface without breaking the delivery of the
// messages after it, so it is rethrown on a later turn of the event loop.
export let rethrowAsync = (error: unknown): void => {
  setTimeout(() => {
    throw error;
  });
};

export function setRethrowAsync(fn: (error: unknown) => void): void {
  rethrowAsync = fn;
}

export class Channel<M = unknown> {
  readonly id: number;
  #closed = false;

  constructor(onMessage: (message: M) => void) {
    this.id = bridgeCreateChannel((message) => {
      if (this.#closed) return;
      try {
        onMessage(message as M);
      } catch (e) {
        rethrowAsync(e);
      }
    });
  }

  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    bridgeCloseChannel(this.id);
  }

  toJSON(): { channelId: number } {
    return { channelId: this.id };
  }
}

export function makeChannel<M = unknown>(onMessage: (message: M) => void): Channel<M> {
  return new Channel<M>(onMessage);
}

export interface CommandArgs {
  req?: unknown;
  onEvent?: Channel<never> | Channel<unknown> | Channel<any>;
}

function recordFailure(cmd: string, error: AppError): void {
  const sink = typeof window === "undefined" ? undefined : window.__PLOVAN_IPC_ERRORS__;
  if (Array.isArray(sink)) sink.push({ cmd, error });
}

export async function invokeCommand<T = unknown>(command: string, args?: CommandArgs): Promise<T> {
  const wire: Record<string, unknown> = {};
  if (args && "req" in args) wire.req = args.req;
  if (args?.onEvent) wire.onEvent = args.onEvent.toJSON();
  try {
    return (await bridgeInvoke(command, wire)) as T;
  } catch (e) {
    const error = normalizeError(e);
    recordFailure(command, error);
    throw error;
  } finally {
    args?.onEvent?.close();
  }
}

export async function invokeExportSaveImage(
  bytes: Uint8Array,
  meta: ExportImageMeta,
): Promise<FileHandleInfo | null> {
  const command = "export_save_image";
  try {
    const headers = { [EXPORT_META_HEADER]: encodeURIComponent(JSON.stringify(meta)) };
    return (await bridgeInvokeRaw(command, bytes, headers)) as FileHandleInfo | null;
  } catch (e) {
    const error = normalizeError(e);
    recordFailure(command, error);
    throw error;
  }
}
