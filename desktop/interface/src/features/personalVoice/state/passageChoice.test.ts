import { describe, expect, it } from "vitest";
import { passageLanguage, readingPassage } from "./passageChoice";
import { READING_PASSAGES } from "./readingPassages";

describe("the reading passage for a sample language", () => {
  it.each([
    ["Russian", "russian"],
    ["Русский", "russian"],
    ["Spanish (Latin America)", "spanish"],
    ["ESPAÑOL", "spanish"],
    ["Français", "french"],
    ["Deutsch", "german"],
    ["Italiano", "italian"],
    ["Português (Brasil)", "portuguese"],
    ["Polski", "polish"],
    ["Українська", "ukrainian"],
    ["Türkçe", "turkish"],
    ["Chinese (Mandarin)", "chinese"],
    ["中文", "chinese"],
    ["日本語", "japanese"],
    ["한국어", "korean"],
    ["العربية", "arabic"],
    ["हिंदी", "hindi"],
    ["हिन्दी", "hindi"],
    // The first rule that holds wins.
    ["Russian and Spanish", "russian"],
    ["Dutch", "english"],
    ["", "english"],
  ])("%j reads the %s passage", (language, passage) => {
    expect(passageLanguage(language)).toBe(passage);
    expect(readingPassage(language)).toBe(READING_PASSAGES[passageLanguage(language)]);
  });

  const CHARACTER_SCRIPTS = ["chinese", "japanese", "korean"];
  it.each(Object.entries(READING_PASSAGES))("the %s passage is three paragraphs of readable length", (language, text) => {
    const paragraphs = text.split("\n\n");
    expect(paragraphs).toHaveLength(3);
    for (const paragraph of paragraphs) expect(paragraph.trim()).toBe(paragraph);
    if (CHARACTER_SCRIPTS.includes(language)) {
      const characters = [...text.replace(/\s/g, "")].length;
      expect(characters).toBeGreaterThanOrEqual(370);
      expect(characters).toBeLessThanOrEqual(620);
    } else {
      const words = text.split(/\s+/).length;
      expect(words).toBeGreaterThanOrEqual(140);
      expect(words).toBeLessThanOrEqual(210);
    }
  });
});
