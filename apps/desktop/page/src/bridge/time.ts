// Clock, date and duration texts. Every instant is shown in the time zone
// the application sends with the status, never in the browser's own zone.

const SLOT_MS = 900_000;
const DAY_MS = 86_400_000;
const OFFSET_CACHE_LIMIT = 50_000;

// ISO 3166-1 alpha-2, plus XK for Kosovo.
const COUNTRIES = new Set(
  `
  AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE
  BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ CA CC CD
  CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM
  DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF
  GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU
  ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN
  KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME
  MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA
  NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM
  PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI
  SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK
  TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI
  VN VU WF WS YE YT ZA ZM ZW
  XK`.split(/\s+/).filter(Boolean),
);

const DEFAULT_COUNTRY = "IN";

let localeTag = "";
let hour24 = false;

/** Sets the locale from the user's country; an unknown country gives en-IN. */
export function setLocaleFromCountry(country: string | null | undefined): void {
  const region = country && COUNTRIES.has(country) ? country : DEFAULT_COUNTRY;
  const tag = `en-${region}`;
  // Every status sets it; a formatter is costly to make, so only a new
  // locale asks one for its clock.
  if (tag === localeTag) return;
  localeTag = tag;
  const cycle = new Intl.DateTimeFormat(localeTag, { hour: "numeric" }).resolvedOptions().hourCycle;
  hour24 = cycle === "h23" || cycle === "h24";
}

setLocaleFromCountry(DEFAULT_COUNTRY);

export function currentLocale(): string {
  return localeTag;
}

export function uses24HourClock(): boolean {
  return hour24;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

// Wall-clock fields in a zone. A zone this browser does not know falls back
// to the machine's own zone rather than breaking every screen.
function zoneFormatter(zone: string): Intl.DateTimeFormat {
  let formatter = formatters.get(zone);
  if (!formatter) {
    const options: Intl.DateTimeFormatOptions = {
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
    };
    try {
      formatter = new Intl.DateTimeFormat("en-US", { ...options, timeZone: zone });
    } catch {
      formatter = new Intl.DateTimeFormat("en-US", options);
    }
    formatters.set(zone, formatter);
  }
  return formatter;
}

function wallClock(ms: number, zone: string) {
  const fields = { year: 0, month: 0, day: 0, hour: 0, minute: 0 };
  for (const part of zoneFormatter(zone).formatToParts(ms)) {
    if (part.type in fields) fields[part.type as keyof typeof fields] = Number(part.value);
  }
  fields.hour %= 24;
  return fields;
}

const offsets = new Map<string, number>();

/** The zone's offset from UTC in whole minutes during the 15 minutes that hold ms. */
export function zoneOffsetMinutes(ms: number, zone: string): number {
  const slot = Math.floor(ms / SLOT_MS) * SLOT_MS;
  const key = `${zone}|${slot}`;
  let offset = offsets.get(key);
  if (offset === undefined) {
    const w = wallClock(slot, zone);
    offset = Math.round((Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute) - slot) / 60_000);
    if (offsets.size >= OFFSET_CACHE_LIMIT) offsets.clear();
    offsets.set(key, offset);
  }
  return offset;
}

function isoOfUtc(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

/** The local date (YYYY-MM-DD) of an instant in the zone. */
export function localDate(ms: number, zone: string): string {
  return isoOfUtc(ms + zoneOffsetMinutes(ms, zone) * 60_000);
}

/** The minute of the local day, 0 to 1439. */
export function minuteOfDay(ms: number, zone: string): number {
  const shifted = ms + zoneOffsetMinutes(ms, zone) * 60_000;
  return Math.floor((((shifted % DAY_MS) + DAY_MS) % DAY_MS) / 60_000);
}

const pad2 = (n: number) => String(n).padStart(2, "0");

const CLOCK_CACHE_LIMIT = 1_000;
const clocks = new Map<string, { hour: number; minute: number }>();

// The same few instants (a schedule's, the day's first stretch) are shown
// again with every status; the zone's formatter is asked for each once.
function hourAndMinute(ms: number, zone: string): { hour: number; minute: number } {
  const key = `${zone}|${ms}`;
  let clock = clocks.get(key);
  if (clock === undefined) {
    const { hour, minute } = wallClock(ms, zone);
    clock = { hour, minute };
    if (clocks.size >= CLOCK_CACHE_LIMIT) clocks.clear();
    clocks.set(key, clock);
  }
  return clock;
}

/** The time of day of an instant in the zone: "14:05" or "2:05 pm". */
export function clockText(ms: number, zone: string): string {
  const { hour, minute } = hourAndMinute(ms, zone);
  if (hour24) return `${pad2(hour)}:${pad2(minute)}`;
  return `${((hour + 11) % 12) + 1}:${pad2(minute)} ${hour < 12 ? "am" : "pm"}`;
}

/** A local date as "Mon, 14 Dec" in the current locale. */
export function dateText(isoDate: string): string {
  return new Intl.DateTimeFormat(localeTag, {
    timeZone: "UTC",
    weekday: "short",
    day: "numeric",
    month: "short",
  }).format(Date.parse(`${isoDate}T00:00:00Z`));
}

/** The ISO date some days after (or before) another. */
export function addDays(isoDate: string, days: number): string {
  return isoOfUtc(Date.parse(`${isoDate}T00:00:00Z`) + days * DAY_MS);
}

/** "45 min", "2 h" or "2 h 15 min". */
export function durationText(minutes: number): string {
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h === 0) return `${m} min`;
  if (m === 0) return `${h} h`;
  return `${h} h ${m} min`;
}

const ORDINAL_SUFFIXES: Readonly<Record<number, string>> = { 1: "st", 2: "nd", 3: "rd" };

/** 1st, 2nd, 3rd, 4th, 11th, 21st, 112th. */
export function ordinal(n: number): string {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) return `${n}th`;
  return `${n}${ORDINAL_SUFFIXES[n % 10] ?? "th"}`;
}

/**
 * Worked seconds as whole minutes: the minutes completed, as the live
 * counter shows them beside its seconds. Every view that writes worked time
 * in minutes goes through here, so 7:33 is "7 min" everywhere and never
 * "8 min" in one place and "7" in another.
 */
export function minutesOf(seconds: number): number {
  return Math.floor(Math.max(0, seconds) / 60);
}
