// Application events, each with the payload the core declares for it.
import { bridgeListen } from "./host";
import type { AppEventName, AppEventPayloads } from "./records.generated";

export function listen<E extends AppEventName>(
  event: E,
  handler: (payload: AppEventPayloads[E]) => void,
): Promise<() => Promise<void>> {
  return bridgeListen(event, (payload) => handler(payload as AppEventPayloads[E]));
}
