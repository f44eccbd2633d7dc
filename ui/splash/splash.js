(function () {
  const options = window.__TARNBECK_SPLASH__ || {};
  const root = document.documentElement;
  if (options.theme === 'dark' || options.theme === 'light') root.dataset.theme = options.theme;
  const version = document.querySelector('.version');
  if (options.version) version.textContent = 'Version ' + options.version;

  const fill = document.querySelector('.fill');
  const bar = document.querySelector('.progress');
  const step = document.querySelector('.step');

  window.tarnbeckSplash = {
    progress(fraction, label) {
      const number = Number(fraction);
      const value = Math.min(1, Math.max(0.04, Number.isNaN(number) ? 0 : number));
      fill.style.transform = 'scaleX(' + value + ')';
      bar.setAttribute('aria-valuenow', String(Math.round(value * 100)));
      if (label) step.textContent = label;
    },
    leave() {
      root.classList.add('leaving');
    },
  };
})();
