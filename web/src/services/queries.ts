// Cached command results. A result is keyed by the command name, followed by the argument
// object when there is one, so marking a name stale reaches every argument variant.
import {
  keepPreviousData,
  type QueryClient as QueryClientType,
  QueryClient,
  type QueryKey,
  useQuery,
  type UseQueryOptions,
  type UseQueryResult,
} from "@tanstack/react-query";
import { type CommandArgs, invokeCommand } from "./commands";
import type { AppError } from "./errors";

export const DEFAULT_STALE_MS = 5000;
export const REMARK_GIVE_UP_MS = 60_000;

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: DEFAULT_STALE_MS, retry: false, refetchOnWindowFocus: false },
    },
  });
}

export type QueryArgs = Omit<CommandArgs, "onEvent">;

export function commandQueryKey(command: string, args?: QueryArgs): QueryKey {
  return args === undefined ? [command] : [command, args];
}

export interface CommandQueryOptions<T>
  extends Omit<UseQueryOptions<T, AppError, T, QueryKey>, "queryKey" | "queryFn" | "placeholderData"> {
  keepPrevious?: boolean;
}

export function useCommandQuery<T = unknown>(
  command: string,
  args?: QueryArgs,
  options: CommandQueryOptions<T> = {},
): UseQueryResult<T, AppError> {
  const { keepPrevious, ...rest } = options;
  return useQuery<T, AppError, T, QueryKey>({
    queryKey: commandQueryKey(command, args),
    queryFn: () => invokeCommand<T>(command, args),
    ...(keepPrevious ? { placeholderData: keepPreviousData } : {}),
    ...rest,
  });
}

function markStale(cache: QueryClientType, command: string): void {
  // An in-flight fetch is left running: its answer is kept and the name is marked again once it
  // has arrived (below), which costs one fetch less than cancelling it.
  void cache.invalidateQueries({ queryKey: [command] }, { cancelRefetch: false });
}

export function invalidateQueries(cache: QueryClientType, ...commands: string[]): void {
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
