// The filter rail and the counter with its chips above the grid.
import { X } from "lucide-react";
import { Button, Checkbox } from "../../components";
import type { Collection, EntryKind, LibraryFacets } from "../../store";
import { texts } from "../../texts";
import { formatInt } from "../../texts/format";
import { checkedPeriod, KIND_ORDER, PERIOD_DAYS, topTags, type Chip, type Filters, type ListFilter } from "./model";

const t = texts.library;

export interface RailProps {
  filters: Filters;
  facets: LibraryFacets | undefined;
  collections: readonly Collection[];
  nowMs: number;
  onList: (key: ListFilter, value: string, on: boolean) => void;
  onPeriod: (days: number | null) => void;
  onConflicts: (on: boolean) => void;
}

export function FilterRail({ filters, facets, collections, nowMs, onList, onPeriod, onConflicts }: RailProps) {
  const kinds = KIND_ORDER.filter((k) => (facets?.kinds[k] ?? 0) > 0 || filters.kinds?.includes(k));
  const tags = topTags(facets?.tags);
  const period = checkedPeriod(filters.modifiedAfter, nowMs);
  return (
    <nav className="library-rail" aria-label={t.filters} data-testid="library-filters">
      <fieldset>
        <legend className="t-label">{t.groupKind}</legend>
        {kinds.map((k: EntryKind) => (
          <Checkbox
            key={k}
            label={<RailLabel text={t.kinds[k]} count={facets?.kinds[k] ?? 0} />}
            checked={filters.kinds?.includes(k) ?? false}
            onChange={(on) => onList("kinds", k, on)}
          />
        ))}
      </fieldset>
      <fieldset>
        <legend className="t-label">{t.groupCollection}</legend>
        {collections.map((c) => (
          <Checkbox
            key={c.id}
            label={
              <>
                <span className="library-swatch" style={{ background: c.hex }} aria-hidden />
                <RailLabel text={c.name} count={facets?.collections[c.id] ?? 0} />
              </>
            }
            checked={filters.collections?.includes(c.id) ?? false}
            onChange={(on) => onList("collections", c.id, on)}
          />
        ))}
      </fieldset>
      <fieldset>
        <legend className="t-label">{t.groupTags}</legend>
        {tags.length === 0 && <p className="t-meta">{t.noTags}</p>}
        {tags.map(([tag, n]) => (
          <Checkbox key={tag} label={<RailLabel text={tag} count={n} />} checked={filters.tags?.includes(tag) ?? false} onChange={(on) => onList("tags", tag, on)} />
        ))}
      </fieldset>
      <fieldset>
        <legend className="t-label">{t.groupPeriod}</legend>
        {PERIOD_DAYS.map((days) => (
          <Checkbox key={days} label={t.periods[days]} checked={period === days} onChange={(on) => onPeriod(on ? days : null)} />
        ))}
        <Checkbox label={t.conflicts} checked={filters.onlyConflicts === true} onChange={onConflicts} />
      </fieldset>
    </nav>
  );
}

function RailLabel({ text, count }: { text: string; count: number }) {
  return (
    <span className="library-rail-label">
      <span>{text}</span>
      <span className="data t-meta">{formatInt(count)}</span>
    </span>
  );
}

export interface CounterProps {
  total: number;
  entryCount: number;
  scanProgress: number | null;
  chips: readonly Chip[];
  onRemove: (chip: Chip) => void;
  onClear: () => void;
}

export function CounterAndChips({ total, entryCount, scanProgress, chips, onRemove, onClear }: CounterProps) {
  const of = entryCount > 0 ? entryCount : total;
  return (
    <div className="library-counter-line">
      <span className="library-counter data" aria-live="polite" data-testid="library-counter">
        {t.counter(formatInt(total), formatInt(of))}
        {scanProgress !== null && t.counterScan(formatInt(Math.round(scanProgress * entryCount)), formatInt(entryCount))}
      </span>
      {chips.map((chip) => (
        <span key={chip.id} className="library-chip" data-testid={`chip-${chip.id}`}>
          {chip.label}
          <button type="button" className="library-chip-remove" aria-label={t.chipRemove(chip.label)} onClick={() => onRemove(chip)}>
            <X size={14} aria-hidden />
          </button>
        </span>
      ))}
      {chips.length > 0 && (
        <Button variant="text" onClick={onClear} data-testid="filters-clear">
          {t.clearFilters}
        </Button>
      )}
    </div>
  );
}
