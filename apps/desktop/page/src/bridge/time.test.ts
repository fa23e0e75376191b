import { afterEach, describe, expect, it } from "vitest";
import {
  addDays,
  clockText,
  currentLocale,
  dateText,
  durationText,
  localDate,
  minuteOfDay,
  minutesOf,
  ordinal,
  setLocaleFromCountry,
  uses24HourClock,
  zoneOffsetMinutes,
} from "./time";

const at = (iso: string) => Date.parse(iso);

afterEach(() => setLocaleFromCountry("IN"));

it("runs in a machine zone other than the zones under test", () => {
  expect(new Date(at("2026-07-01T00:00:00Z")).getTimezoneOffset()).toBe(600);
});

describe("instants in the status's zone", () => {
  // instant (UTC), zone, offset in minutes, 12-hour clock, 24-hour clock, local date, minute of day
  const CASES: [string, string, number, string, string, string, number][] = [
    // New York's spring-forward day: 01:59 EST is followed by 03:00 EDT.
    ["2026-03-08T06:59:00Z", "America/New_York", -300, "1:59 am", "01:59", "2026-03-08", 119],
    ["2026-03-08T07:00:00Z", "America/New_York", -240, "3:00 am", "03:00", "2026-03-08", 180],
    ["2026-03-08T04:30:00Z", "America/New_York", -300, "11:30 pm", "23:30", "2026-03-07", 1410],
    // Its fall-back day shows 1:30 am twice, an hour apart.
    ["2026-11-01T05:30:00Z", "America/New_York", -240, "1:30 am", "01:30", "2026-11-01", 90],
    ["2026-11-01T06:30:00Z", "America/New_York", -300, "1:30 am", "01:30", "2026-11-01", 90],
    ["2026-03-29T00:59:00Z", "Europe/London", 0, "12:59 am", "00:59", "2026-03-29", 59],
    ["2026-03-29T01:00:00Z", "Europe/London", 60, "2:00 am", "02:00", "2026-03-29", 120],
    // Sydney leaves summer time in April.
    ["2026-04-04T15:59:00Z", "Australia/Sydney", 660, "2:59 am", "02:59", "2026-04-05", 179],
    ["2026-04-04T16:00:00Z", "Australia/Sydney", 600, "2:00 am", "02:00", "2026-04-05", 120],
    // Quarter- and half-hour zones, around their midnights.
    ["2026-12-14T18:14:00Z", "Asia/Kathmandu", 345, "11:59 pm", "23:59", "2026-12-14", 1439],
    ["2026-12-14T18:15:00Z", "Asia/Kathmandu", 345, "12:00 am", "00:00", "2026-12-15", 0],
    ["2026-06-01T00:00:00Z", "Australia/Eucla", 525, "8:45 am", "08:45", "2026-06-01", 525],
    ["2026-12-14T10:15:00Z", "Pacific/Chatham", 825, "12:00 am", "00:00", "2026-12-15", 0],
    ["2026-04-04T13:59:00Z", "Pacific/Chatham", 825, "3:44 am", "03:44", "2026-04-05", 224],
    ["2026-04-04T14:00:00Z", "Pacific/Chatham", 765, "2:45 am", "02:45", "2026-04-05", 165],
    ["2026-12-14T18:30:00Z", "Asia/Kolkata", 330, "12:00 am", "00:00", "2026-12-15", 0],
    ["2026-12-14T06:30:00Z", "Asia/Kolkata", 330, "12:00 pm", "12:00", "2026-12-14", 720],
    ["2026-12-15T03:30:00Z", "America/St_Johns", -210, "12:00 am", "00:00", "2026-12-15", 0],
    ["2026-12-15T03:29:00Z", "America/St_Johns", -210, "11:59 pm", "23:59", "2026-12-14", 1439],
    // Before 1970 the instant is negative.
    ["1969-12-31T23:00:00Z", "UTC", 0, "11:00 pm", "23:00", "1969-12-31", 1380],
  ];

  it.each(CASES)("%s in %s", (iso, zone, offset, twelve, twentyFour, date, minute) => {
    const ms = at(iso);
    expect(zoneOffsetMinutes(ms, zone)).toBe(offset);
    expect(localDate(ms, zone)).toBe(date);
    expect(minuteOfDay(ms, zone)).toBe(minute);
    setLocaleFromCountry("US");
    expect(clockText(ms, zone)).toBe(twelve);
    setLocaleFromCountry("DE");
    expect(clockText(ms, zone)).toBe(twentyFour);
  });

  it("reads the same zone and slot from its cache with the same answer", () => {
    const ms = at("2026-11-01T06:30:00Z");
    expect(zoneOffsetMinutes(ms, "America/New_York")).toBe(zoneOffsetMinutes(ms + 60_000, "America/New_York"));
  });

  it("reads an instant shown again from its cache, per zone", () => {
    const ms = at("2026-12-14T14:05:00Z");
    setLocaleFromCountry("DE");
    expect([clockText(ms, "UTC"), clockText(ms, "Asia/Kolkata"), clockText(ms, "UTC")]).toEqual(["14:05", "19:35", "14:05"]);
  });

  it("shows a zone this browser doesn't know in the machine's zone instead of failing", () => {
    expect(localDate(at("2026-12-14T05:00:00Z"), "Mars/Olympus_Mons")).toBe("2026-12-13");
  });
});

describe("locale from the country", () => {
  it.each([
    ["DE", "en-DE", true, "14:05"],
    ["GB", "en-GB", true, "14:05"],
    ["US", "en-US", false, "2:05 pm"],
    ["IN", "en-IN", false, "2:05 pm"],
    ["XK", "en-XK", false, "2:05 pm"],
    ["ZZ", "en-IN", false, "2:05 pm"],
    ["de", "en-IN", false, "2:05 pm"],
    ["", "en-IN", false, "2:05 pm"],
    [null, "en-IN", false, "2:05 pm"],
  ])("%j gives %s", (country, tag, clock24, text) => {
    setLocaleFromCountry(country);
    expect(currentLocale()).toBe(tag);
    expect(uses24HourClock()).toBe(clock24);
    expect(clockText(at("2026-12-14T14:05:00Z"), "UTC")).toBe(text);
  });

  it("writes dates in the locale's order", () => {
    expect(dateText("2026-12-14")).toBe("Mon, 14 Dec");
    setLocaleFromCountry("US");
    expect(dateText("2026-12-14")).toBe("Mon, Dec 14");
  });
});

describe("text helpers", () => {
  it.each([
    [0, "0 min"],
    [59, "59 min"],
    [60, "1 h"],
    [120, "2 h"],
    [135, "2 h 15 min"],
    [1441, "24 h 1 min"],
  ])("durationText(%i) is %s", (minutes, text) => {
    expect(durationText(minutes)).toBe(text);
  });

  it.each([
    [1, "1st"],
    [2, "2nd"],
    [3, "3rd"],
    [4, "4th"],
    [11, "11th"],
    [12, "12th"],
    [13, "13th"],
    [21, "21st"],
    [102, "102nd"],
    [112, "112th"],
  ])("ordinal(%i) is %s", (n, text) => {
    expect(ordinal(n)).toBe(text);
  });

  it.each([
    [0, 0],
    [29, 0],
    [30, 0],
    [59, 0],
    [60, 1],
    [119, 1],
    [3600, 60],
    [-5, 0],
  ])("minutesOf(%i) is %i", (seconds, minutes) => {
    expect(minutesOf(seconds)).toBe(minutes);
  });

  it.each([
    ["2026-12-14", 1, "2026-12-15"],
    ["2026-12-31", 1, "2027-01-01"],
    ["2028-02-28", 1, "2028-02-29"],
    ["2026-03-01", -1, "2026-02-28"],
    ["2026-03-08", 7, "2026-03-15"],
  ])("addDays(%s, %i) is %s", (date, days, result) => {
    expect(addDays(date, days)).toBe(result);
  });
});
