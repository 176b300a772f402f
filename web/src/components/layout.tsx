import { type ReactNode, useEffect } from "react";
import { texts } from "../texts";

export function useWindowTitle(title: string): void {
  useEffect(() => {
    document.title = texts.common.windowTitle(title);
  }, [title]);
}

export function TitleBar({ title, context, tools }: { title: ReactNode; context?: ReactNode; tools?: ReactNode }) {
  return (
    <header className="title-bar">
      <div className="title-bar-text">
        <h1 className="t-title">{title}</h1>
        {context !== undefined && <div className="title-bar-context data">{context}</div>}
      </div>
      {tools && <div className="title-bar-tools">{tools}</div>}
    </header>
  );
}

export interface PageLayoutProps {
  title: string;
  context?: ReactNode;
  tools?: ReactNode;
  children?: ReactNode;
  flush?: boolean;
  output?: ReactNode;
  testId?: string;
  busy?: boolean;
}

export function PageLayout({ title, context, tools, children, flush, output, testId, busy }: PageLayoutProps) {
  useWindowTitle(title);
  return (
    <div className={`page-layout${output ? " has-output" : ""}`} data-testid={testId}>
      <TitleBar title={title} context={context} tools={tools} />
      <main
        id="main"
        className={`page-main${flush ? " page-main-flush" : ""}`}
        data-region="preview"
        aria-label={texts.common.region.main}
        aria-busy={busy || undefined}
        tabIndex={-1}
      >
        {children}
      </main>
      {output}
    </div>
  );
}

export interface StageLayoutProps {
  title: string;
  context?: ReactNode;
  tools?: ReactNode;
  preview: ReactNode;
  inspector?: ReactNode;
  inspectorTitle?: string;
  inspectorHeadExtra?: ReactNode;
  output?: ReactNode;
  surround?: "hell" | "mittel" | "dunkel";
  previewLabel?: string;
  previewNote?: ReactNode;
  testId?: string;
}

export function StageLayout(props: StageLayoutProps) {
  useWindowTitle(props.title);
  const inspectorLabel = props.inspectorTitle ?? texts.common.region.inspector;
  return (
    <div className={`stage-layout${props.output ? " has-output" : ""}`} data-testid={props.testId}>
      <TitleBar title={props.title} context={props.context} tools={props.tools} />
      <div className="stage-bench">
        <main
          id="main"
          className="stage-preview"
          data-region="preview"
          tabIndex={-1}
          aria-label={props.previewLabel ?? texts.common.region.preview}
          data-umfeld={props.surround}
        >
          <div className="stage-preview-content">{props.preview}</div>
          {props.previewNote && <div className="stage-preview-note t-meta">{props.previewNote}</div>}
        </main>
        <aside className="stage-inspector" data-region="inspector" aria-label={inspectorLabel}>
          <div className="stage-inspector-head">
            <span className="t-label">{inspectorLabel}</span>
            {props.inspectorHeadExtra}
          </div>
          <div className="stage-inspector-body">{props.inspector}</div>
        </aside>
      </div>
      {props.output}
    </div>
  );
}
