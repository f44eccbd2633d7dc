import { describe, expect, it } from 'vitest';
import { matchLabels, scoreLabel } from './palette';

const labels = (...texts: string[]) => texts.map((label) => ({ label }));

describe('palette matching', () => {
  it('scores word starts and runs of letters, less each skipped letter', () => {
    // "o" starts the label (+6), "u" follows it (+4).
    expect(scoreLabel('ou', 'Ouvrir')).toBe(10);
    // "p" starts the word "palette" after 9 skipped characters: +6, and the gap costs at most 1.
    expect(scoreLabel('op', 'Ouvrir la palette')).toBe(6 + 6 - 1);
    expect(scoreLabel('ab', 'ba')).toBeNull();
  });

  it('finds "ouvrpal" in the palette command and nothing for "zz"', () => {
    const items = labels('Ouvrir un dépôt…', 'Ouvrir la palette de commandes', 'Thème sombre');
    expect(matchLabels(items, 'ouvrpal').map((item) => item.label)).toEqual([
      'Ouvrir la palette de commandes',
    ]);
    expect(matchLabels(items, 'zz')).toEqual([]);
  });

  it('ignores accents, capitals and spaces', () => {
    const items = labels('Thème clair', 'Thème sombre');
    expect(matchLabels(items, 'theme sombre').map((item) => item.label)).toEqual(['Thème sombre']);
    expect(matchLabels(items, 'THÉME')).toHaveLength(2);
  });

  it.each(["aller à l'accueil", 'aller à l‘accueil', 'aller a l`accueil', 'aller à l’accueil'])(
    'takes %s for the typographic apostrophe of "Aller à l’accueil"',
    (query) => {
      const items = labels('Aller à depot', 'Aller à l’accueil');
      expect(matchLabels(items, query).map((item) => item.label)).toEqual(['Aller à l’accueil']);
    },
  );

  it('keeps the list for a blank query and the list order between equal scores', () => {
    const items = labels('Aller à site', 'Aller à api', 'Accueil');
    expect(matchLabels(items, '   ')).toEqual(items);
    expect(matchLabels(items, 'aller').map((item) => item.label)).toEqual(['Aller à site', 'Aller à api']);
    // A match at the start of the label beats the same word further on.
    expect(matchLabels(labels('Fermer la connexion', 'Connexion'), 'con')[0].label).toBe('Connexion');
  });
});
