// Firefox's preferences for a test run that talks to nothing but the page's own server:
// every background service that would open a connection is off, and the addresses of those
// that cannot be turned off lead to a closed port on this machine. puppeteer's own defaults
// already cover the first-run pages, safe browsing, search updates and health reports.
const nowhere = 'http://127.0.0.1:9/';

export const firefoxPrefs = {
  // Updates: the application's, its add-ons', its system add-ons' and the media plugins'.
  'app.update.auto': false,
  'app.update.enabled': false,
  'extensions.systemAddon.update.enabled': false,
  'extensions.systemAddon.update.url': nowhere,
  'extensions.blocklist.enabled': false,
  'media.gmp-manager.url': nowhere,
  'media.gmp-gmpopenh264.enabled': false,
  'media.gmp-widevinecdm.enabled': false,

  // Telemetry, studies, experiments and the data they would send.
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.unified': false,
  'toolkit.telemetry.archive.enabled': false,
  'toolkit.telemetry.server': nowhere,
  'toolkit.telemetry.shutdownPingSender.enabled': false,
  'toolkit.telemetry.firstShutdownPing.enabled': false,
  'toolkit.telemetry.newProfilePing.enabled': false,
  'toolkit.telemetry.updatePing.enabled': false,
  'toolkit.telemetry.bhrPing.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'app.normandy.enabled': false,
  'app.normandy.api_url': '',
  'app.shield.optoutstudies.enabled': false,
  'messaging-system.rsexperimentloader.enabled': false,
  'nimbus.profilesdatastoreservice.enabled': false,
  'browser.ping-centre.telemetry': false,
  'browser.newtabpage.activity-stream.telemetry': false,
  'browser.newtabpage.activity-stream.feeds.telemetry': false,
  'browser.newtabpage.activity-stream.feeds.snippets': false,
  'browser.newtabpage.activity-stream.feeds.section.topstories': false,
  'browser.newtabpage.activity-stream.default.sites': '',
  'browser.newtabpage.activity-stream.showSponsored': false,
  'browser.newtabpage.activity-stream.showSponsoredTopSites': false,
  'browser.topsites.contile.enabled': false,

  // Remote settings (block lists, certificate revocation, suggestions) and their sync.
  'services.settings.server': 'data:,#remote-settings-dummy/v1',
  'security.remote_settings.crlite_filters.enabled': false,
  'security.remote_settings.intermediates.enabled': false,
  'browser.urlbar.quicksuggest.enabled': false,
  'browser.region.update.enabled': false,
  'browser.region.network.url': '',
  'identity.fxaccounts.enabled': false,
  'services.sync.engine.addons': false,

  // The checks Firefox makes of the network itself, and the connections it opens ahead.
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.trr.mode': 5,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'network.predictor.enabled': false,
  'network.http.speculative-parallel-limit': 0,
  'dom.push.enabled': false,
  'dom.push.connection.enabled': false,
  'geo.provider.network.url': '',
  'security.OCSP.enabled': 0,
  'browser.safebrowsing.provider.mozilla.updateURL': '',
  'browser.safebrowsing.provider.google4.updateURL': '',
  'browser.safebrowsing.provider.google.updateURL': '',

  // First-run and what's-new pages, and the default-browser question.
  'browser.aboutwelcome.enabled': false,
  'trailhead.firstrun.didSeeAboutWelcome': true,
  'datareporting.policy.firstRunURL': '',
  'browser.startup.homepage_override.mstone': 'ignore',
  'startup.homepage_override_url': '',
  'browser.shell.checkDefaultBrowser': false,

  // Pages played side by side (the phone cases play five at once): a tab behind another keeps
  // its timers' time, as the one in front does.
  'dom.min_background_timeout_value': 4,
  'dom.min_background_timeout_value_without_budget_throttling': 4,
  'dom.timeout.enable_budget_timer_throttling': false,
};
