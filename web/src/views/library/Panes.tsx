// What the library shows in its stage and its inspector, by the state of the folder, the query and
// the selection.
import type { ReactNode, Ref } from "react";
import { Button, EmptyState, Notice } from "../../components";
import { describeError } from "../../model/errors";
import { libraryActions, type AppError, type Collection, type LibraryEntry } from "../../store";
import { texts } from "../../texts";
import { Inspector, type HandOff, type SurroundWord } from "./Inspector";
import { normalizeTag } from "./model";
import type { EntryActions } from "./useEntryActions";

const t = texts.library;

export type StageState = { kind: "noRoot" } | { kind: "error"; error: AppError } | { kind: "noMatch"; text: string } | { kind: "grid" };

export function StagePane({
  state,
  root,
  rootBusy,
  chooseRoot,
  clearAll,
  grid,
}: {
  state: StageState;
  root: string;
  rootBusy: boolean;
  chooseRoot: () => void;
  clearAll: () => void;
  grid: ReactNode;
}) {
  switch (state.kind) {
    case "noRoot":
      return (
        <EmptyState
          heading={t.noRootTitle}
          actions={
            <Button variant="primary" disabled={rootBusy} onClick={chooseRoot}>
              {t.chooseFolder}
            </Button>
          }
        >
          {t.noRootText}
        </EmptyState>
      );
    case "error":
      return (
        <Notice
          kind="error"
          testId="library-error"
          title={t.errorTitle(root)}
          actions={
            <>
              <Button onClick={libraryActions.retry}>{texts.common.retry}</Button>
              <Button onClick={chooseRoot}>{t.otherFolder}</Button>
            </>
          }
        >
          {describeError(state.error).safe}
        </Notice>
      );
    case "noMatch":
      return (
        <div data-testid="library-nomatch">
          <EmptyState actions={<Button onClick={clearAll}>{t.noMatchAction}</Button>}>{t.noMatch(state.text)}</EmptyState>
        </div>
      );
    case "grid":
      return grid;
  }
}

export function InspectorPane({
  single,
  selectedCount,
  surround,
  collections,
  handOffs,
  nowMs,
  tagInputRef,
  actions,
}: {
  single: LibraryEntry | null;
  selectedCount: number;
  surround: SurroundWord;
  collections: readonly Collection[];
  handOffs: HandOff[];
  nowMs: number;
  tagInputRef: Ref<HTMLInputElement>;
  actions: EntryActions;
}) {
  if (single)
    return (
      <Inspector
        key={single.id}
        surround={surround}
        entry={single}
        tags={actions.tagsOf(single)}
        collections={collections}
        programName={actions.programName(single.openWith)}
        savedVisible={actions.savedVisible}
        handOffs={handOffs}
        nowMs={nowMs}
        tagInputRef={tagInputRef}
        onPatchCollection={(collection) => actions.patch(single, { collection })}
        onPatchStatus={(s) => actions.patch(single, { status: s })}
        onAddTag={(input) => {
          const tag = normalizeTag(input);
          if (tag) actions.changeTag(single, { add: tag });
        }}
        onRemoveTag={(tag) => actions.changeTag(single, { remove: tag })}
        onOpen={() => void actions.openEntry(single)}
        onHandOff={(to) => void actions.handOff(single, to)}
        onReveal={() => actions.reveal(single)}
      />
    );
  if (selectedCount > 1) return <p className="t-meta">{t.selected(selectedCount)}</p>;
  return (
    <p className="t-meta" data-testid="inspector-empty">
      {t.inspectorEmpty}
    </p>
  );
}
