const WEEKDAYS = ['Dimanche', 'Lundi', 'Mardi', 'Mercredi', 'Jeudi', 'Vendredi', 'Samedi'];
const MONTHS = [
  'janv.',
  'févr.',
  'mars',
  'avr.',
  'mai',
  'juin',
  'juil.',
  'août',
  'sept.',
  'oct.',
  'nov.',
  'déc.',
];

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// How long ago `seconds` (since the epoch) was, seen from `now`, in French. The short form is
// for narrow columns. Calendar days are counted between local midnights and rounded, so a day
// that lasts 23 or 25 hours around a clock change still counts as one.
export function relativeDate(seconds: number, now: Date, short: boolean): string {
  const elapsed = Math.floor(now.getTime() / 1000 - seconds);
  if (elapsed < 60) return 'À l’instant';
  if (elapsed < 3600) return `Il y a ${Math.floor(elapsed / 60)} min`;

  const date = new Date(seconds * 1000);
  const days = Math.round((localMidnight(now) - localMidnight(date)) / 86_400_000);
  if (days === 0) {
    const hours = Math.floor(elapsed / 3600);
    if (short) return `Il y a ${hours} h`;
    return `Il y a ${hours} ${hours > 1 ? 'heures' : 'heure'}`;
  }
  if (days === 1) return 'Hier';
  if (days < 7) return WEEKDAYS[date.getDay()];

  const text = `${date.getDate()} ${MONTHS[date.getMonth()]}`;
  if (date.getFullYear() === now.getFullYear()) return text;
  const year = String(date.getFullYear());
  return `${text} ${short ? year.slice(-2) : year}`;
}
