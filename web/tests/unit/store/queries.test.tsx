import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  type AppError,
  type CommandQueryOptions,
  createQueryClient,
  invalidateIn,

  useCommand,
} from "../../../src/store";
import { type FakeBridge, installFakeBridge } from "../fakeBridge";
import { flush, type Rendered, render } from "../render";

interface Seen {
  data: unknown;
  error: AppError | null;
  isPlaceholderData: boolean;
}

let client: QueryClient;
let fake: FakeBridge;
let seen: Seen[];
let mounted: Rendered[];

function Probe(props: { cmd: string; args?: { req: unknown }; options?: CommandQueryOptions<unknown> }) {
  // The cache's rules are the same for every command; the probe reaches it by any name.
  const untyped = useCommand as unknown as (cmd: string, ...rest: unknown[]) => ReturnType<typeof useCommand>;
  const q = props.args ? untyped(props.cmd, props.args, props.options) : untyped(props.cmd, props.options);
  seen.push({ data: q.data, error: q.error, isPlaceholderData: q.isPlaceholderData });
  return null;
}

async function mount(props: Parameters<typeof Probe>[0]): Promise<Rendered> {
  const r = await render(
    <QueryClientProvider client={client}>
      <Probe {...props} />
    </QueryClientProvider>,
  );
  mounted.push(r);
  return r;
}

const last = () => seen[seen.length - 1];

beforeEach(() => {
  vi.useFakeTimers();
  client = createQueryClient();
  seen = [];
  mounted = [];
});

afterEach(async () => {
  for (const r of mounted) await r.unmount();
  client.clear();
  vi.useRealTimers();
});

describe("useCommand", () => {
  it("keeps a result fresh for five seconds by default", async () => {
    fake = installFakeBridge({ settings_get: { value: { ui: {} } } });
    const first = await mount({ cmd: "settings_get" });
    await flush();
    expect(last()?.data).toEqual({ ui: {} });
    await first.unmount();
    await flush(4000);
    await mount({ cmd: "settings_get" });
    await flush();
    expect(fake.callsOf("settings_get")).toHaveLength(1);
    await flush(1500);
    await mount({ cmd: "settings_get" });
    await flush();
    expect(fake.callsOf("settings_get")).toHaveLength(2);
  });

  it("honours a longer staleTime", async () => {
    fake = installFakeBridge({ settings_get: { value: 1 } });
    const first = await mount({ cmd: "settings_get", options: { staleTime: 30_000 } });
    await flush();
    await first.unmount();
    await flush(20_000);
    await mount({ cmd: "settings_get", options: { staleTime: 30_000 } });
    await flush();
    expect(fake.callsOf("settings_get")).toHaveLength(1);
  });

  it("does not retry unless asked to, and gives the AppError", async () => {
    fake = installFakeBridge({ library_status: { error: { kind: "libraryNotConfigured" } } });
    await mount({ cmd: "library_status" });
    await flush(10_000);
    expect(fake.callsOf("library_status")).toHaveLength(1);
    expect(last()?.error).toEqual({ kind: "libraryNotConfigured" });

    await mount({ cmd: "library_status", args: { req: { other: true } }, options: { retry: 2, retryDelay: 10 } });
    await flush(1000);
    expect(fake.callsOf("library_status")).toHaveLength(4);
  });

  it("calls nothing while not enabled", async () => {
    fake = installFakeBridge({ jobs_recent: { value: [] } });
    const r = await mount({ cmd: "jobs_recent", options: { enabled: false } });
    await flush(100);
    expect(fake.calls).toHaveLength(0);
    await r.rerender(
      <QueryClientProvider client={client}>
        <Probe cmd="jobs_recent" options={{ enabled: true }} />
      </QueryClientProvider>,
    );
    await flush();
    expect(fake.callsOf("jobs_recent")).toHaveLength(1);
  });

  it.each([
    [true, { entries: ["a"] }, true],
    [false, undefined, false],
  ])("with keepPrevious %s shows %j while the next key loads", async (keepPrevious, shown, placeholder) => {
    fake = installFakeBridge({ library_query: { value: { entries: ["a"] } } });
    const view = (q: string) => (
      <QueryClientProvider client={client}>
        <Probe cmd="library_query" args={{ req: { text: q } }} options={{ keepPrevious }} />
      </QueryClientProvider>
    );
    const r = await render(view("a"));
    mounted.push(r);
    await flush();
    fake.setFixture("library_query", { hold: true });
    await r.rerender(view("ab"));
    await flush();
    expect(fake.callsOf("library_query").map((c) => c.args)).toEqual([{ req: { text: "a" } }, { req: { text: "ab" } }]);
    expect(last()?.data).toEqual(shown);
    expect(last()?.isPlaceholderData).toBe(placeholder);
    fake.release("library_query", { value: { entries: ["ab"] } });
    await flush();
    expect(last()).toMatchObject({ data: { entries: ["ab"] }, isPlaceholderData: false });
  });
});

describe("invalidateIn", () => {
  it("marks every key that begins with the command name", async () => {
    client.setQueryData(["library_query", { req: { text: "a" } }], 1);
    client.setQueryData(["library_query", { req: { text: "b" } }], 2);
    client.setQueryData(["library_status"], 3);
    invalidateIn(client, "library_query");
    const state = (key: unknown[]) => client.getQueryState(key)?.isInvalidated;
    expect(state(["library_query", { req: { text: "a" } }])).toBe(true);
    expect(state(["library_query", { req: { text: "b" } }])).toBe(true);
    expect(state(["library_status"])).toBe(false);
  });

  it("marks a result stale again once the fetch that was in flight has ended", async () => {
    fake = installFakeBridge({ library_query: { hold: true } });
    await mount({ cmd: "library_query", args: { req: {} } });
    await flush();
    invalidateIn(client, "library_query");
    await flush();
    // The running fetch is not cancelled and not doubled.
    expect(fake.callsOf("library_query")).toHaveLength(1);
    fake.setFixture("library_query", { value: "new" });
    fake.release("library_query", { value: "old" });
    await flush();
    await flush();
    expect(fake.callsOf("library_query")).toHaveLength(2);
    expect(last()?.data).toBe("new");
  });

  it("stops waiting for the in-flight fetch after a minute", async () => {
    fake = installFakeBridge({ library_query: { hold: true } });
    await mount({ cmd: "library_query" });
    await flush();
    invalidateIn(client, "library_query");
    await flush(60_000);
    fake.setFixture("library_query", { value: "new" });
    fake.release("library_query", { value: "old" });
    await flush();
    expect(fake.callsOf("library_query")).toHaveLength(1);
    expect(last()?.data).toBe("old");
  });
});
