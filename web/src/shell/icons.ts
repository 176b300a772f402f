import { Blocks, Home, Library, ListChecks, Printer, Scissors, Settings, Share2, Shirt } from "lucide-react";
import type { ModuleId } from "../model/modules";

export const MODULE_ICONS: Record<ModuleId, typeof Home> = {
  start: Home,
  library: Library,
  programs: Blocks,
  print: Printer,
  mockup: Shirt,
  social: Share2,
  cutout: Scissors,
};

export const JobsIcon = ListChecks;
export const SettingsIcon = Settings;
