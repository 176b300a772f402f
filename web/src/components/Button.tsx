import * as Tooltip from "@radix-ui/react-tooltip";
import type { ButtonHTMLAttributes, ComponentType, ReactNode, Ref } from "react";
import { useSteadyClick } from "../hooks/useSteadyClick";
import { ariaShortcut, KeyChip } from "./keys";

export type ButtonVariant = "default" | "action" | "primary" | "danger" | "text" | "ghost";

type IconType = ComponentType<{ size?: number; "aria-hidden"?: boolean; strokeWidth?: number }>;

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  variant?: ButtonVariant;
  small?: boolean;
  full?: boolean;
  icon?: IconType;
  combo?: string;
  // Announced as disabled but still clickable, so the view can explain why nothing happens.
  softDisabled?: boolean;
  type?: "button" | "submit" | "reset";
  ref?: Ref<HTMLButtonElement>;
  // What a click does now, for a button that changes what it does: a double click that began
  // under another meaning does not run this one (`useSteadyClick`).
  meaning?: string;
}

export function Button({
  variant = "default",
  small,
  full,
  icon: Icon,
  combo,
  softDisabled,
  type = "button",
  className,
  children,
  meaning,
  onClick,
  ...rest
}: ButtonProps) {
  const click = useSteadyClick(meaning, onClick);
  const classes = ["btn", `btn-${variant}`, small && "btn-small", full && "btn-full", softDisabled && "is-soft-disabled", className]
    .filter(Boolean)
    .join(" ");
  return (
    <button
      type={type}
      className={classes}
      aria-disabled={softDisabled || undefined}
      aria-keyshortcuts={combo ? ariaShortcut(combo) : undefined}
      onClick={click}
      {...rest}
    >
      {Icon && <Icon size={16} aria-hidden />}
      {children !== undefined && <span className="btn-label">{children}</span>}
      {combo && <KeyChip combo={combo} />}
    </button>
  );
}

export interface TipProps {
  label: string;
  combo?: string;
  side?: "top" | "right" | "bottom" | "left";
  children: ReactNode;
}

export function Tip({ label, combo, side = "top", children }: TipProps) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tip" side={side} sideOffset={6} collisionPadding={8}>
          {label}
          {combo && <KeyChip combo={combo} />}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <Tooltip.Provider delayDuration={450} skipDelayDuration={200} disableHoverableContent>
      {children}
    </Tooltip.Provider>
  );
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "children"> {
  icon: IconType;
  label: string;
  combo?: string;
  pressed?: boolean;
  bare?: boolean;
  tipSide?: TipProps["side"];
  ref?: Ref<HTMLButtonElement>;
}

export function IconButton({ icon: Icon, label, combo, pressed, bare, tipSide, className, ...rest }: IconButtonProps) {
  return (
    <Tip label={label} combo={combo} side={tipSide}>
      <button
        type="button"
        className={["icon-btn", bare && "icon-btn-bare", className].filter(Boolean).join(" ")}
        aria-label={label}
        aria-pressed={pressed}
        aria-keyshortcuts={combo ? ariaShortcut(combo) : undefined}
        {...rest}
      >
        <Icon size={16} aria-hidden />
      </button>
    </Tip>
  );
}
