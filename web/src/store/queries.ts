// Cached command results. A result is keyed by the command name, followed by the argument
// object when there is one, so marking a name stale reaches every argument variant.
import {
  keepPreviousData,
  QueryClient,
  type QueryKey,
  useQueries,
  useQuery,
  type UseQueryOptions,
  type UseQueryResult,
} from "@tanstack/react-query";
import { call, type CallArgs, type CommandName, type QueryCommand, type RequestOf, type ResultOf } from "../bridge";
import type { AppError } from "../model";

export const DEFAULT_STALE_MS = 5000;
export const REMARK_GIVE_UP_MS = 60_000;

// The page has one query cache; the one made last is the one `invalidate` marks (a test makes
// its own for each case).
let current: QueryClient | null = null;

export function createQueryClient(): QueryClient {
  current = new QueryClient({
    defaultOptions: {
      queries: { staleTime: DEFAULT_STALE_MS, retry: false, refetchOnWindowFocus: false },
    },
  });
  return current;
}

export function commandQueryKey(command: string, args?: { req?: unknown }): QueryKey {
  return args === undefined ? [command] : [command, args];
}

export interface CommandQueryOptions<T>
  extends Omit<UseQueryOptions<T, AppError, T, QueryKey>, "queryKey" | "queryFn" | "placeholderData"> {
  keepPrevious?: boolean;
}

// A command with a request takes it first; one without takes only the options.
export type UseCommandArgs<K extends QueryCommand> = [RequestOf<K>] extends [never]
  ? [options?: CommandQueryOptions<ResultOf<K>>]
  : [args: { req: RequestOf<K> }, options?: CommandQueryOptions<ResultOf<K>>];

export function useCommand<K extends QueryCommand>(command: K, ...rest: UseCommandArgs<K>): UseQueryResult<ResultOf<K>, AppError> {
  const hasRequest = rest.length > 0 && rest[0] !== undefined && "req" in (rest[0] as object);
  const args = hasRequest ? (rest[0] as { req: unknown }) : undefined;
  const options = ((hasRequest ? rest[1] : rest[0]) ?? {}) as CommandQueryOptions<ResultOf<K>>;
  const { keepPrevious, ...queryOptions } = options;
  return useQuery<ResultOf<K>, AppError, ResultOf<K>, QueryKey>({
    queryKey: commandQueryKey(command, args),
    queryFn: () => call(command, ...((args === undefined ? [] : [args]) as CallArgs<K>)),
    ...(keepPrevious ? { placeholderData: keepPreviousData } : {}),
    ...queryOptions,
  });
}

// Several cached results of one command at once, one per request (the pages of a long list); each
// is keyed as `useCommand` keys it, so invalidating the name reaches every one.
export function useCommandEach<K extends QueryCommand>(
  command: K,
  requests: ReadonlyArray<RequestOf<K>>,
  options: Omit<CommandQueryOptions<ResultOf<K>>, "keepPrevious"> = {},
): Array<UseQueryResult<ResultOf<K>, AppError>> {
  return useQueries({
    queries: requests.map((req) => ({
      queryKey: commandQueryKey(command, { req }),
      queryFn: () => call(command, ...([{ req }] as unknown as CallArgs<K>)),
      ...options,
    })),
  }) as Array<UseQueryResult<ResultOf<K>, AppError>>;
}

function markStale(cache: QueryClient, command: string): void {
  // An in-flight fetch is left running: its answer is kept and the name is marked again once it
  // has arrived (below), which costs one fetch less than cancelling it.
  void cache.invalidateQueries({ queryKey: [command] }, { cancelRefetch: false });
}

export function invalidateIn(cache: QueryClient, ...commands: Array<CommandName>): void {
  for (const command of commands) {
    const wasFetching = cache.isFetching({ queryKey: [command] }) > 0;
    markStale(cache, command);
    if (!wasFetching) continue;
    // The in-flight answer may predate the change that caused this call.
    let done = false;
    const stop = () => {
      done = true;
      unsubscribe();
      clearTimeout(giveUp);
    };
    const unsubscribe = cache.getQueryCache().subscribe(() => {
      if (done || cache.isFetching({ queryKey: [command] }) > 0) return;
      stop();
      markStale(cache, command);
    });
    const giveUp = setTimeout(stop, REMARK_GIVE_UP_MS);
  }
}

// Marks the cached results of the commands stale in the page's cache.
export function invalidate(...commands: Array<CommandName>): void {
  if (current) invalidateIn(current, ...commands);
}

// Marks the results stale and settles once their refetch has settled, successful or not.
export async function refetchStale(...commands: Array<CommandName>): Promise<void> {
  if (!current) return;
  const cache = current;
  await Promise.allSettled(commands.map((command) => cache.invalidateQueries({ queryKey: [command] })));
}

// Marks every cached result stale, for changes whose reach the page cannot name.
export function invalidateAll(): void {
  void current?.invalidateQueries(undefined, { cancelRefetch: false });
}

// A fresh answer that also fills the cache: callers ask right after a change the cache may predate.
export function fetchCommand<K extends QueryCommand>(command: K, ...args: CallArgs<K>): Promise<ResultOf<K>> {
  const run = () => call(command, ...args);
  if (!current) return run();
  return current.fetchQuery({ queryKey: commandQueryKey(command, args[0] as { req?: unknown } | undefined), queryFn: run, staleTime: 0 });
}

// The cached result of a command without a request, read or replaced in place.
export function cachedResult<K extends QueryCommand>(command: K): ResultOf<K> | undefined {
  return current?.getQueryData<ResultOf<K>>(commandQueryKey(command));
}

export function setCachedResult<K extends QueryCommand>(command: K, value: ResultOf<K>): void {
  current?.setQueryData(commandQueryKey(command), value);
}
