// Command calls. The page calls a command only by a name of the generated table, with the request
// and progress family the table gives it; the untyped road below stays inside the bridge layer.
import { normalizeError } from "../model/errors";
import { EXPORT_META_HEADER } from "../model/constants";
import type { CommandName, CommandTypes } from "./commands.generated";
import { bridgeCloseChannel, bridgeCreateChannel, bridgeInvoke, bridgeInvokeRaw } from "./host";
import type { AppError, ExportImageMeta, FileHandleInfo } from "./records.generated";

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

type Entry<K extends CommandName> = CommandTypes[K];
export type RequestOf<K extends CommandName> = Entry<K> extends { req: infer R } ? R : never;
export type ProgressOf<K extends CommandName> = Entry<K> extends { progress: infer P } ? P : never;
export type ResultOf<K extends CommandName> = Entry<K>["result"];
export type ArgsOf<K extends CommandName> = (Entry<K> extends { req: infer R } ? { req: R } : unknown) &
  (Entry<K> extends { progress: infer P } ? { onEvent: Channel<P> } : unknown);
// A command without request and channel is called with its name alone.
export type CallArgs<K extends CommandName> = [RequestOf<K> | ProgressOf<K>] extends [never] ? [] : [args: ArgsOf<K>];

// Commands whose result can be cached: those that report no progress.
export type QueryCommand = { [K in CommandName]: Entry<K> extends { progress: unknown } ? never : K }[CommandName];

interface WireArgs {
  req?: unknown;
  onEvent?: Channel<never>;
}

function recordFailure(cmd: string, error: AppError): void {
  const sink = typeof window === "undefined" ? undefined : window.__PLOVAN_IPC_ERRORS__;
  if (Array.isArray(sink)) sink.push({ cmd, error });
}

// Untyped: only the typed calls below and the bridge's own tests use it.
export async function invokeCommand<T>(command: string, args?: WireArgs): Promise<T> {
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

export function call<K extends CommandName>(command: K, ...args: CallArgs<K>): Promise<ResultOf<K>> {
  return invokeCommand<ResultOf<K>>(command, args[0] as WireArgs | undefined);
}

export async function invokeExportSaveImage(bytes: Uint8Array, meta: ExportImageMeta): Promise<FileHandleInfo | null> {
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
