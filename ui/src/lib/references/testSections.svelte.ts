// Section states as the page keeps them: a reactive record, so that the sidebar's toggles show.
export function sectionsState(initial: Record<string, boolean> = {}): Record<string, boolean> {
  const sections = $state<Record<string, boolean>>(initial);
  return sections;
}
