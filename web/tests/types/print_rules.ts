// Type-level checks of the print rules' table, compiled by `tsc --noEmit` with the page. Each
// `@ts-expect-error` line must stay an error.
import type { PrintFinding } from "../../src/bridge/records.generated";
import { GROUPS, findingText, type CheckId, type PrintRuleId } from "../../src/model/printRules";

export function printRules(finding: PrintFinding): void {
  // @ts-expect-error a rule id without its row
  const missing: Record<PrintRuleId, CheckId> = { "format.unreadable": "format" };
  void missing;
  // @ts-expect-error a row that names no check
  const wrongRow: typeof GROUPS = { ...GROUPS, "format.animated": "animation" };
  void wrongRow;

  if (finding.ruleId === "size.belowMinPixels") finding.params.minPx satisfies number;
  // @ts-expect-error the parameters are the rule's own: this rule has no `minPx`
  if (finding.ruleId === "size.aboveMaxPixels") void finding.params.minPx;
  // @ts-expect-error a text parameter is a string
  if (finding.ruleId === "contrast.lowOnGarment") finding.params.garment satisfies number;

  findingText({ ruleId: "alpha.ghostPixels", params: { count: 3 } });
  // @ts-expect-error parameters of another rule
  findingText({ ruleId: "alpha.ghostPixels", params: { dpi: 72 } });
}
