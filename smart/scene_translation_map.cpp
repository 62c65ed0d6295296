// The display names of the scene labels, one row per label in the order of kCodes; the table is
// made from them on first use.
#include "smart/scene_translation_map.h"

#include <cstddef>

namespace {

// The number of names in each row of kScenes, which is also the number of codes in kCodes.
// Position i in a row belongs to kCodes[i]. A row with more names than this does not compile.
constexpr size_t kLanguages = 22;

// This order fixes what every apszName column means, so reordering or inserting a code without
// doing the same in every row gives labels the wrong language's names. For example, in the Dog
// row, index 16 is "Cachorro" (pt) and indexes 17 and 20 are both "Perro" (es, es-latino).
const char* const kCodes[kLanguages] = {"en",    "zh-TW", "zh-CN", "de-DE", "ja-JP", "it-IT",     "fr-FR", "nl-NL",
                                        "ru-RU", "ko-KR", "pl-PL", "cs",    "sv",    "da",        "no",    "fi",
                                        "pt",    "es",    "hu",    "tr",    "es-latino", "th"};

// One row of kScenes: a label and its names, listed in the order of kCodes.
struct Scene_Names {
    // Becomes the outer key as written. Lookups are exact string matches, so "Beach" finds the row
    // and "beach" does not.
    const char* pszLabel;
    // Index 0, the "en" column, repeats pszLabel in every row, so the English name of a label is
    // the label itself.
    const char* apszName[kLanguages];
};

// "pt" is written as Brazil speaks it (Cachorro, Trem). "es" and "es-latino" are one name each, so
// Car takes the word read alike on both sides of the Atlantic (Automóvil).
const Scene_Names kScenes[] = {
    {"Beach",
     {"Beach", "沙灘", "海滩", "Strand", "ビーチ", "Spiaggia", "Plage", "Strand", "Пляж", "해변", "Plaża", "Pláž",
      "Strand", "Strand", "Strand", "Ranta", "Praia", "Playa", "Strand", "Sahil", "Playa", "ชายหาด"}},
    {"Beverage",
     {"Beverage", "飲料", "饮料", "Getränk", "飲み物", "Bevanda", "Boisson", "Drank", "Напиток", "음료", "Napój",
      "Nápoj", "Dryck", "Drikkevare", "Drikke", "Juoma", "Bebida", "Bebida", "Ital", "İçecek", "Bebida", "เครื่องดื่ม"}},
    {"Bicycle",
     {"Bicycle", "自行車", "自行车", "Fahrrad", "自転車", "Bicicletta", "Vélo", "Fiets", "Велосипед", "자전거",
      "Rower", "jízdní kolo", "Cykel", "Cykel", "Sykkel", "Polkupyörä", "Bicicleta", "Bicicleta", "Kerékpár",
      "Bisiklet", "Bicicleta", "จักรยาน"}},
    {"Bird",
     {"Bird", "鳥", "鸟", "Vogel", "鳥", "Uccello", "Oiseau", "Vogel", "Птица", "새", "Ptak", "Pták", "Fågel", "Fugl",
      "Fugl", "Lintu", "Pássaro", "Pájaro", "Madár", "Kuş", "Pájaro", "นก"}},
    {"Boat",
     {"Boat", "船", "船", "Boot", "ボート", "Barca", "Bateau", "Boot", "Лодка", "보트", "Łódź", "Loď", "Båt", "Båd",
      "Båt", "Vene", "Barco", "Barco", "Hajó", "Tekne", "Barco", "เรือ"}},
    {"Car",
     {"Car", "汽車", "汽车", "Auto", "車", "Auto", "Voiture", "Auto", "Автомобиль", "자동차", "Samochód", "Auto",
      "Bil", "Bil", "Bil", "Auto", "Carro", "Automóvil", "Autó", "Araba", "Automóvil", "รถยนต์"}},
    {"Cat",
     {"Cat", "貓", "猫", "Katze", "猫", "Gatto", "Chat", "Kat", "Кошка", "고양이", "Kot", "Kočka", "Katt", "Kat",
      "Katt", "Kissa", "Gato", "Gato", "Macska", "Kedi", "Gato", "แมว"}},
    {"Cloud",
     {"Cloud", "雲", "云", "Wolke", "雲", "Nuvola", "Nuage", "Wolk", "Облако", "구름", "Chmura", "Mrak", "Moln",
      "Sky", "Sky", "Pilvi", "Nuvem", "Nube", "Felhő", "Bulut", "Nube", "เมฆ"}},
    {"Desert",
     {"Desert", "沙漠", "沙漠", "Wüste", "砂漠", "Deserto", "Désert", "Woestijn", "Пустыня", "사막", "Pustynia",
      "Poušť", "Öken", "Ørken", "Ørken", "Aavikko", "Deserto", "Desierto", "Sivatag", "Çöl", "Desierto", "ทะเลทราย"}},
    {"Dessert",
     {"Dessert", "甜點", "甜点", "Dessert", "デザート", "Dolce", "Dessert", "Dessert", "Десерт", "디저트", "Deser",
      "Dezert", "Efterrätt", "Dessert", "Dessert", "Jälkiruoka", "Sobremesa", "Postre", "Desszert", "Tatlı", "Postre",
      "ของหวาน"}},
    {"Document",
     {"Document", "文件", "文档", "Dokument", "書類", "Documento", "Document", "Document", "Документ", "문서",
      "Dokument", "Dokument", "Dokument", "Dokument", "Dokument", "Asiakirja", "Documento", "Documento", "Dokumentum",
      "Belge", "Documento", "เอกสาร"}},
    {"Dog",
     {"Dog", "狗", "狗", "Hund", "犬", "Cane", "Chien", "Hond", "Собака", "개", "Pies", "Pes", "Hund", "Hund", "Hund",
      "Koira", "Cachorro", "Perro", "Kutya", "Köpek", "Perro", "สุนัข"}},
    {"Electronics",
     {"Electronics", "電子產品", "电子产品", "Elektronik", "電子機器", "Elettronica", "Électronique", "Elektronica",
      "Электроника", "전자 제품", "Elektronika", "Elektronika", "Elektronik", "Elektronik", "Elektronikk",
      "Elektroniikka", "Eletrônicos", "Electrónica", "Elektronika", "Elektronik", "Electrónica", "อุปกรณ์อิเล็กทรอนิกส์"}},
    {"Fish",
     {"Fish", "魚", "鱼", "Fisch", "魚", "Pesce", "Poisson", "Vis", "Рыба", "물고기", "Ryba", "Ryba", "Fisk", "Fisk",
      "Fisk", "Kala", "Peixe", "Pez", "Hal", "Balık", "Pez", "ปลา"}},
    {"Flower",
     {"Flower", "花", "花", "Blume", "花", "Fiore", "Fleur", "Bloem", "Цветок", "꽃", "Kwiat", "Květina", "Blomma",
      "Blomst", "Blomst", "Kukka", "Flor", "Flor", "Virág", "Çiçek", "Flor", "ดอกไม้"}},
    {"Food",
     {"Food", "食物", "食物", "Essen", "食べ物", "Cibo", "Nourriture", "Eten", "Еда", "음식", "Jedzenie", "Jídlo",
      "Mat", "Mad", "Mat", "Ruoka", "Comida", "Comida", "Étel", "Yemek", "Comida", "อาหาร"}},
    {"Forest",
     {"Forest", "森林", "森林", "Wald", "森", "Bosco", "Forêt", "Bos", "Лес", "숲", "Las", "Les", "Skog", "Skov",
      "Skog", "Metsä", "Floresta", "Bosque", "Erdő", "Orman", "Bosque", "ป่า"}},
    {"Fruit",
     {"Fruit", "水果", "水果", "Obst", "果物", "Frutta", "Fruit", "Fruit", "Фрукты", "과일", "Owoce", "Ovoce",
      "Frukt", "Frugt", "Frukt", "Hedelmä", "Fruta", "Fruta", "Gyümölcs", "Meyve", "Fruta", "ผลไม้"}},
    {"Garden",
     {"Garden", "花園", "花园", "Garten", "庭園", "Giardino", "Jardin", "Tuin", "Сад", "정원", "Ogród", "Zahrada",
      "Trädgård", "Have", "Hage", "Puutarha", "Jardim", "Jardín", "Kert", "Bahçe", "Jardín", "สวน"}},
    {"Harbor",
     {"Harbor", "港口", "港口", "Hafen", "港", "Porto", "Port", "Haven", "Гавань", "항구", "Port", "Přístav", "Hamn",
      "Havn", "Havn", "Satama", "Porto", "Puerto", "Kikötő", "Liman", "Puerto", "ท่าเรือ"}},
    {"Market",
     {"Market", "市場", "市场", "Markt", "市場", "Mercato", "Marché", "Markt", "Рынок", "시장", "Targ", "Trh",
      "Marknad", "Marked", "Marked", "Tori", "Mercado", "Mercado", "Piac", "Pazar", "Mercado", "ตลาด"}},
    {"Moon",
     {"Moon", "月亮", "月亮", "Mond", "月", "Luna", "Lune", "Maan", "Луна", "달", "Księżyc", "Měsíc", "Månen", "Måne",
      "Måne", "Kuu", "Lua", "Luna", "Hold", "Ay", "Luna", "ดวงจันทร์"}},
    {"Motorcycle",
     {"Motorcycle", "機車", "摩托车", "Motorrad", "バイク", "Moto", "Moto", "Motor", "Мотоцикл", "오토바이",
      "Motocykl", "Motocykl", "Motorcykel", "Motorcykel", "Motorsykkel", "Moottoripyörä", "Moto", "Motocicleta",
      "Motor", "Motosiklet", "Motocicleta", "รถจักรยานยนต์"}},
    {"Mountain",
     {"Mountain", "山", "山", "Berg", "山", "Montagna", "Montagne", "Berg", "Гора", "산", "Góra", "Hora", "Berg",
      "Bjerg", "Fjell", "Vuori", "Montanha", "Montaña", "Hegy", "Dağ", "Montaña", "ภูเขา"}},
    {"Rain",
     {"Rain", "雨", "雨", "Regen", "雨", "Pioggia", "Pluie", "Regen", "Дождь", "비", "Deszcz", "Déšť", "Regn", "Regn",
      "Regn", "Sade", "Chuva", "Lluvia", "Eső", "Yağmur", "Lluvia", "ฝน"}},
    {"Restaurant",
     {"Restaurant", "餐廳", "餐厅", "Restaurant", "レストラン", "Ristorante", "Restaurant", "Restaurant", "Ресторан",
      "레스토랑", "Restauracja", "Restaurace", "Restaurang", "Restaurant", "Restaurant", "Ravintola", "Restaurante",
      "Restaurante", "Étterem", "Restoran", "Restaurante", "ร้านอาหาร"}},
    {"Road",
     {"Road", "道路", "道路", "Straße", "道路", "Strada", "Route", "Weg", "Дорога", "도로", "Droga", "Silnice", "Väg",
      "Vej", "Vei", "Tie", "Estrada", "Carretera", "Út", "Yol", "Carretera", "ถนน"}},
    {"Sea",
     {"Sea", "海", "海", "Meer", "海", "Mare", "Mer", "Zee", "Море", "바다", "Morze", "Moře", "Hav", "Hav", "Hav",
      "Meri", "Mar", "Mar", "Tenger", "Deniz", "Mar", "ทะเล"}},
    {"Skyscraper",
     {"Skyscraper", "摩天大樓", "摩天大楼", "Wolkenkratzer", "高層ビル", "Grattacielo", "Gratte-ciel",
      "Wolkenkrabber", "Небоскреб", "고층 빌딩", "Wieżowiec", "Mrakodrap", "Skyskrapa", "Skyskraber", "Skyskraper",
      "Pilvenpiirtäjä", "Arranha-céu", "Rascacielos", "Felhőkarcoló", "Gökdelen", "Rascacielos", "ตึกระฟ้า"}},
    {"Snow",
     {"Snow", "雪", "雪", "Schnee", "雪", "Neve", "Neige", "Sneeuw", "Снег", "눈", "Śnieg", "Sníh", "Snö", "Sne",
      "Snø", "Lumi", "Neve", "Nieve", "Hó", "Kar", "Nieve", "หิมะ"}},
    {"Station",
     {"Station", "車站", "车站", "Bahnhof", "駅", "Stazione", "Gare", "Station", "Вокзал", "역", "Dworzec", "Nádraží",
      "Station", "Station", "Stasjon", "Asema", "Estação", "Estación", "Állomás", "İstasyon", "Estación", "สถานี"}},
    {"Sun",
     {"Sun", "太陽", "太阳", "Sonne", "太陽", "Sole", "Soleil", "Zon", "Солнце", "태양", "Słońce", "Slunce", "Sol",
      "Sol", "Sol", "Aurinko", "Sol", "Sol", "Nap", "Güneş", "Sol", "ดวงอาทิตย์"}},
    {"Train",
     {"Train", "火車", "火车", "Zug", "電車", "Treno", "Train", "Trein", "Поезд", "기차", "Pociąg", "Vlak", "Tåg",
      "Tog", "Tog", "Juna", "Trem", "Tren", "Vonat", "Tren", "Tren", "รถไฟ"}},
    {"Vegetable",
     {"Vegetable", "蔬菜", "蔬菜", "Gemüse", "野菜", "Verdura", "Légume", "Groente", "Овощи", "채소", "Warzywa",
      "Zelenina", "Grönsaker", "Grøntsager", "Grønnsaker", "Vihannes", "Legumes", "Verdura", "Zöldség", "Sebze",
      "Verdura", "ผัก"}},
    {"Waterfall",
     {"Waterfall", "瀑布", "瀑布", "Wasserfall", "滝", "Cascata", "Cascade", "Waterval", "Водопад", "폭포",
      "Wodospad", "Vodopád", "Vattenfall", "Vandfald", "Foss", "Vesiputous", "Cachoeira", "Cascada", "Vízesés",
      "Şelale", "Cascada", "น้ำตก"}},
    {"Wedding",
     {"Wedding", "婚禮", "婚礼", "Hochzeit", "結婚式", "Matrimonio", "Mariage", "Bruiloft", "Свадьба", "결혼식",
      "Ślub", "Svatba", "Bröllop", "Bryllup", "Bryllup", "Häät", "Casamento", "Boda", "Esküvő", "Düğün", "Boda",
      "งานแต่งงาน"}},
};

// Turns kScenes into the nested map in one pass. Each label gets an inner map holding one entry
// per code in kCodes.
Scene_Translation_Table build()
{
    // This table is filled here and then handed to the static in Scene_Translation_Map. After that
    // it is only read.
    Scene_Translation_Table table;
    // Rows are visited in array order. That order only matters for a label that appears twice, as
    // the next steps show.
    for (const Scene_Names& scene : kScenes) {
        // operator[] creates an empty inner map the first time a label is seen. A label listed
        // twice in kScenes would reach the same inner map from both rows.
        std::unordered_map<std::string, std::string>& names = table[scene.pszLabel];
        // emplace copies each C string into a std::string and never overwrites a key already
        // present. So with a duplicated label or code, the first row's name, or the first column's
        // name, is the one kept.
        for (size_t i = 0; i < kLanguages; ++i)
            names.emplace(kCodes[i], scene.apszName[i]);
    }
    // Returned by value into the static initialiser. The caller holds the only copy from then on.
    return table;
}

}  // namespace

// The result is const, so operator[] is not available on it: callers use find, or at, which throws
// std::out_of_range for an unknown label or code. A lookup takes two steps, label first and then
// code, e.g. ["Car"]["es"] gives "Automóvil".
const Scene_Translation_Table& Scene_Translation_Map()
{
    // C++ runs this initialiser exactly once. A thread that calls while another is still building
    // waits for it to finish rather than building a second table. If build throws, for instance on
    // allocation failure, the next call tries again. The table lives until the program exits.
    static const Scene_Translation_Table table = build();
    // Every call returns this same object, so a reference or an inner-map reference taken from it
    // stays valid for the rest of the program.
    return table;
}
