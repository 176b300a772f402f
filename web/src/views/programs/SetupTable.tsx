// The setup plan as a table: a row per component with its selection, preview, target and status,
// the choice for a file the user changed, and the failure of the last apply.
import { Checkbox, Notice, StatusWord, type StatusKind } from "../../components";
import type { ConflictResolution, PlanComponent, SetupPlan } from "../../store";
import { texts, truncateMiddle } from "../../texts";
import { type ApplyResult, conflictOf, failedTarget, lastSegment, previewText, type SetupChoices } from "./setupModel";

const t = texts.programs.setup;

const STATUS_KIND: Record<PlanComponent["status"], StatusKind> = {
  current: "ok",
  new: "info",
  outdated: "warn",
  userModified: "warn",
  partial: "warn",
};

export function SetupTable({
  plan,
  current,
  result,
  programName,
  toggle,
  resolve,
}: {
  plan: SetupPlan;
  current: SetupChoices;
  result: ApplyResult | null;
  programName: string;
  toggle: (id: string, on: boolean) => void;
  resolve: (conflictId: string, choice: ConflictResolution) => void;
}) {
  return (
    <table className="setup-table" data-testid="setup-table">
      <thead>
        <tr>
          <th scope="col">
            <span className="visually-hidden">{t.columns.select}</span>
          </th>
          <th scope="col">{t.columns.component}</th>
          <th scope="col">{t.columns.preview}</th>
          <th scope="col">{t.columns.target}</th>
          <th scope="col">{t.columns.status}</th>
        </tr>
      </thead>
      <tbody>
        {plan.components.flatMap((c) => {
          const selected = current.selected.has(c.id);
          const failed = failedTarget(c, result);
          const conflict = conflictOf(plan, c.id);
          const rows = [
            <tr key={c.id} data-testid={`setup-row-${c.id}`}>
              <td>
                <Checkbox label={<span className="visually-hidden">{c.label}</span>} checked={selected} onChange={(on) => toggle(c.id, on)} testId={`setup-select-${c.id}`} />
              </td>
              <td>
                {c.label}
                {c.optional && <span className="t-meta">{t.optional}</span>}
              </td>
              <td>
                <Preview component={c} />
              </td>
              <td className="data">{c.operations[0] ? truncateMiddle(c.operations[0].target, 40) : "—"}</td>
              <td>
                {failed ? <StatusWord kind="error">{t.failed}</StatusWord> : <StatusWord kind={STATUS_KIND[c.status]}>{t.status[c.status]}</StatusWord>}
              </td>
            </tr>,
          ];
          if (selected && c.status === "userModified" && conflict)
            rows.push(
              <tr key={`${c.id}-choice`} className="setup-choice-row">
                <td />
                <td colSpan={4}>
                  <fieldset className="setup-choice">
                    <legend>{t.choiceFor(c.label)}</legend>
                    {(["overwrite", "keepBoth", "skip"] as const).map((choice) => (
                      <label key={choice} className="radio">
                        <input
                          type="radio"
                          name={`choice-${conflict.conflictId}`}
                          checked={(current.resolutions[conflict.conflictId] ?? "keepBoth") === choice}
                          onChange={() => resolve(conflict.conflictId, choice)}
                        />
                        <span>{t.choice[choice](conflict.keepBothName)}</span>
                      </label>
                    ))}
                    <p className="t-meta">{t.choiceHint}</p>
                  </fieldset>
                </td>
              </tr>,
            );
          if (failed)
            rows.push(
              <tr key={`${c.id}-failed`}>
                <td />
                <td colSpan={4}>
                  <Notice kind="error" title={t.locked(lastSegment(failed), programName)} testId={`setup-failure-${c.id}`} />
                </td>
              </tr>,
            );
          return rows;
        })}
      </tbody>
    </table>
  );
}

function Preview({ component }: { component: PlanComponent }) {
  const p = previewText(component);
  if ("text" in p) return <span>{p.text}</span>;
  return (
    <span className="setup-swatches" role="img" aria-label={t.colorsLabel(p.swatches.length)}>
      {p.swatches.map((hex, i) => (
        <span key={i} className="setup-swatch" style={{ background: hex }} />
      ))}
      <span aria-hidden> {t.colors(p.swatches.length)}</span>
    </span>
  );
}
