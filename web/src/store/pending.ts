// Commands the application events already mark stale whose families have not landed in the
// command table yet. A name leaves this list when its family lands: the check below stops
// compiling while a landed name is still listed, so no name is pending and real at once.
import type { CommandName } from "../bridge";

export type PendingCommand = "programs_list";

type Landed = Extract<PendingCommand, CommandName>;
export const NO_PENDING_COMMAND_HAS_LANDED: [Landed] extends [never] ? true : Landed = true;
