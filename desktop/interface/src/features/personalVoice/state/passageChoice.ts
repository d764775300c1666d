// Which reading passage a sample language gets: the first rule whose word the language name
// contains, in English or in the language itself; English when none does.
import { READING_PASSAGES, type PassageLanguage } from "./readingPassages";

const RULES: [PassageLanguage, string[]][] = [
  ["russian", ["russian", "рус"]],
  ["spanish", ["spanish", "español"]],
  ["french", ["french", "français"]],
  ["german", ["german", "deutsch"]],
  ["italian", ["italian", "italiano"]],
  ["portuguese", ["portuguese", "português"]],
  ["polish", ["polish", "polski"]],
  ["ukrainian", ["ukrainian", "україн"]],
  ["turkish", ["turkish", "türk"]],
  ["chinese", ["chinese", "中文", "mandarin"]],
  ["japanese", ["japanese", "日本"]],
  ["korean", ["korean", "한국"]],
  ["arabic", ["arabic", "العربية"]],
  ["hindi", ["hindi", "हिन्दी", "हिंदी"]],
];

export function passageLanguage(sampleLanguage: string): PassageLanguage {
  const name = sampleLanguage.toLowerCase();
  return RULES.find(([, words]) => words.some((word) => name.includes(word)))?.[0] ?? "english";
}

export function readingPassage(sampleLanguage: string): string {
  return READING_PASSAGES[passageLanguage(sampleLanguage)];
}
