import { describe, expect, it } from 'vitest';
import { relativeDate } from './relativeDate';

// The tests run in Europe/Paris, which changes its clocks on 31 March and 27 October 2024.
const at = (text: string) => new Date(text);
const seconds = (text: string) => at(text).getTime() / 1000;

describe('relativeDate', () => {
  it.each([
    ['just now', '2024-06-12T10:00:00', '2024-06-12T10:00:59', 'À l’instant', 'À l’instant'],
    ['in the future', '2024-06-12T12:00:00', '2024-06-12T10:00:00', 'À l’instant', 'À l’instant'],
    ['one minute', '2024-06-12T10:00:00', '2024-06-12T10:01:00', 'Il y a 1 min', 'Il y a 1 min'],
    ['59 minutes', '2024-06-12T10:00:00', '2024-06-12T10:59:59', 'Il y a 59 min', 'Il y a 59 min'],
    ['one hour', '2024-06-12T10:00:00', '2024-06-12T11:00:00', 'Il y a 1 h', 'Il y a 1 heure'],
    ['hours', '2024-06-12T01:00:00', '2024-06-12T23:30:00', 'Il y a 22 h', 'Il y a 22 heures'],
    // Minutes and hours are counted in elapsed time, days in calendar dates.
    ['minutes across midnight', '2024-06-11T23:59:00', '2024-06-12T00:01:00', 'Il y a 2 min', 'Il y a 2 min'],
    ['an hour across midnight', '2024-06-11T23:00:00', '2024-06-12T00:05:00', 'Hier', 'Hier'],
    ['the day before, late', '2024-06-11T00:00:00', '2024-06-12T23:59:00', 'Hier', 'Hier'],
    ['two days', '2024-06-10T23:59:00', '2024-06-12T00:01:00', 'Lundi', 'Lundi'],
    ['six days', '2024-06-06T12:00:00', '2024-06-12T12:00:00', 'Jeudi', 'Jeudi'],
    ['seven days', '2024-06-05T12:00:00', '2024-06-12T12:00:00', '5 juin', '5 juin'],
    ['another year', '2023-02-01T12:00:00', '2024-06-12T12:00:00', '1 févr. 23', '1 févr. 2023'],
    ['a new year', '2023-12-31T22:00:00', '2024-01-01T08:00:00', 'Hier', 'Hier'],
    ['a week into a new year', '2023-12-24T12:00:00', '2024-01-02T12:00:00', '24 déc. 23', '24 déc. 2023'],
    // Spring: 31 March has 23 hours.
    ['over the spring change', '2024-03-30T23:30:00', '2024-04-01T00:30:00', 'Samedi', 'Samedi'],
    ['the day after the spring change', '2024-03-31T00:30:00', '2024-04-01T00:10:00', 'Hier', 'Hier'],
    ['hours on the spring change', '2024-03-31T01:30:00', '2024-03-31T04:30:00', 'Il y a 2 h', 'Il y a 2 heures'],
    // Autumn: 27 October has 25 hours.
    ['the day after the autumn change', '2024-10-27T00:10:00', '2024-10-28T00:05:00', 'Hier', 'Hier'],
    ['two days over the autumn change', '2024-10-26T23:30:00', '2024-10-28T00:10:00', 'Samedi', 'Samedi'],
    ['the eve of the spring change', '2024-03-30T23:00:00', '2024-03-31T12:00:00', 'Hier', 'Hier'],
  ])('%s', (_, date, now, short, long) => {
    expect(relativeDate(seconds(date), at(now), true)).toBe(short);
    expect(relativeDate(seconds(date), at(now), false)).toBe(long);
  });
});
