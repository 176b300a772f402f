// The only code that touches the program's bridge object (see web/BRIDGE.md for its contract).
import { texts } from "../texts";

export interface PlovanBridge {
  invoke(command: string, args: object): Promise<unknown>;
  invokeRaw(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  createChannel(onMessage: (message: unknown) => void): number;
  closeChannel(channelId: number): void;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, listenerId: number): Promise<void>;
}

declare global {
  interface Window {
    __PLOVAN_BRIDGE__?: PlovanBridge;
    __PLOVAN_IPC_ERRORS__?: Array<{ cmd: string; error: unknown }>;
  }
}

function bridge(): PlovanBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PLOVAN_BRIDGE__;
}

export function bridgeInvoke(command: string, args: object): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(texts.errors.noBridge);
  try {
    return Promise.resolve(b.invoke(command, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function bridgeInvokeRaw(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(texts.errors.noBridge);
  try {
    return Promise.resolve(b.invokeRaw(command, body, headers));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function bridgeCreateChannel(onMessage: (message: unknown) => void): number {
  return bridge()?.createChannel(onMessage) ?? 0;
}

export function bridgeCloseChannel(channelId: number): void {
  if (channelId > 0) bridge()?.closeChannel(channelId);
}

export async function bridgeListen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
  const b = bridge();
  if (!b) return async () => {};
  const id = await b.listen(event, handler);
  return () => b.unlisten(event, id);
}
