import "../fake-bridge.js";

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown> | null;
  body?: number[];
  headers?: Record<string, string>;
}

export interface Fixture {
  value?: unknown;
  error?: unknown;
  messages?: unknown[];
  hold?: boolean;
}

export interface FakeBridge {
  readonly calls: FakeCall[];
  callsOf(command: string): FakeCall[];
  setFixture(command: string, fixture: Fixture | undefined): void;
  emit(event: string, payload: unknown): number;
  listenerCount(event: string): number;
  send(channelId: number, message: unknown): boolean;
  openChannels(): number[];
  release(command: string, fixture: Fixture): boolean;
  heldCount(command: string): number;
}

declare global {
  interface Window {
    __installPlovanFakeBridge(fixtures: Record<string, Fixture>): FakeBridge;
  }
}

export function installFakeBridge(fixtures: Record<string, Fixture> = {}): FakeBridge {
  return window.__installPlovanFakeBridge(fixtures);
}
