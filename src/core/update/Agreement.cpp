/*
 * Builds the text of the licence agreement, in Danish for the language code "da" and in English
 * for any other. The sections are put together on each call from fixed wording and three build
 * settings: publisher, contact and web host. The small helpers at the top turn an empty setting
 * into a neutral phrase or leave it out, so the sentences read whole either way. sections picks
 * the language and returns the list, and text joins that list with the title into one string. The
 * update flag changes sections 5 and 6 and nothing else.
 */
#include "update/Agreement.h"

#include <QStringList>

namespace {

// Build settings; empty ones are left out of the text.
QString publisher() { return QStringLiteral(QUORIN_PUBLISHER); }
// QStringLiteral takes only a string literal, so the build has to define each of these macros as
// one, with "" for a setting that is not used.
QString contact() { return QStringLiteral(QUORIN_CONTACT); }
QString webHost() { return QStringLiteral(QUORIN_WEB_HOST); }

QString publisherName(bool danish)
{
    if (!publisher().isEmpty())
        return publisher();
    return danish ? QStringLiteral("udgiveren af Quorin") : QStringLiteral("the publisher of Quorin");
}

// The site as it reads after "from" in section 6. Unlike contactLine, which simply drops an unset
// host, this must return something, or the sentence would have a hole.
QString site(bool danish)
{
    if (webHost().isEmpty())
        return danish ? QStringLiteral("udgiverens websted") : QStringLiteral("the publisher's web site");
    // The setting is a bare host name: the scheme is added here and again in contactLine, so a
    // setting that carried its own would show it twice.
    return QStringLiteral("https://") + webHost();
}

// "Name, e-mail, host" with the parts that are set.
QString contactLine(bool danish)
{
    // The name is there whether or not it is set, so the list is never empty and the line never
    // begins with a comma. With a contact but no host it has two parts; with neither, section 11
    // ends in "Contact: the publisher of Quorin."
    QStringList parts{publisherName(danish)};
    if (!contact().isEmpty())
        parts << contact();
    if (!webHost().isEmpty())
        parts << QStringLiteral("https://") + webHost();
    return parts.join(QStringLiteral(", "));
}

// The opening sentence of section 1. The text appended to it starts with a space, so this one ends
// at its full stop.
QString publishedBy(bool danish)
{
    // Asks the setting itself, because publisherName always has an answer. All four wordings call
    // the publisher a private individual, so a publisher of another kind needs more than a new
    // name in the build settings.
    if (publisher().isEmpty())
        return danish ? QStringLiteral("Quorin udgives af en privatperson, udgiveren af Quorin.")
                      : QStringLiteral("Quorin is published by a private individual, the publisher of Quorin.");
    return danish ? QStringLiteral("Quorin udgives af privatpersonen %1.").arg(publisher())
                  : QStringLiteral("Quorin is published by %1, a private individual.").arg(publisher());
}

// Kept parallel with danish: the same eleven sections in the same order, with the same values
// filled in. A change of substance belongs in both. The numbers are plain text in the titles, and
// section 5 refers to section 6 by number, so adding or moving a section means renumbering by
// hand, that reference included.
QList<Agreement::Section> english(bool updates)
{
    // The brackets round the choice in section 6 make arg fill in whichever wording was chosen;
    // without them it would apply to the second alone and the first would show a bare %1. Both
    // wordings therefore need their %1. In section 5 the brackets keep the choice to the end of
    // the sentence, and the full stop belongs to the two endings, not to the shared start.
    return {
        {QStringLiteral("1. The agreement"),
            publishedBy(false)
                + QStringLiteral(" By using the program you accept this agreement. If you do not accept it, you may not "
                                 "use the program; you can simply delete it.")},
        {QStringLiteral("2. Your right to use Quorin"),
            QStringLiteral("Quorin is free. You get a personal right, which you cannot transfer, to install and use the "
                           "program on your own computers. You may not sell it, rent it out or pass it on as part of a "
                           "product or service without written permission. Notices of rights and licences in the "
                           "program may not be removed.")},
        {QStringLiteral("3. The language models"),
            QStringLiteral("The language models are downloaded separately from the model hub when you ask for them and "
                           "come with their own licences: DAD-Uviva under its publisher's licence and the speech model "
                           "hviske under its own. The speech model's licence is non-commercial, so dictation and the "
                           "transcription of recordings may only be used for non-commercial purposes. Quorin is "
                           "independent of the makers of the models.")},
        {QStringLiteral("4. Answers can be wrong"),
            QStringLiteral("Quorin writes with a small language model. Its answers can be wrong, out of date or "
                           "one-sided, and it can invent names, numbers, sources and events. Check important "
                           "information in a reliable source, and do not base decisions about health, law, money or "
                           "safety on the program alone. You are responsible for how you use what it writes.")},
        {QStringLiteral("5. Your data"),
            QStringLiteral("Your conversations, notes, memory and recordings stay on your computer. There is no "
                           "account and no tracking, and no content is sent anywhere. The program only goes online to "
                           "download the models when you ask for them")
                + (updates ? QStringLiteral(" and, if you allow it, to look for and download new versions (see section 6).")
                           : QStringLiteral("."))},
        {QStringLiteral("6. Updates"),
            (updates ? QStringLiteral("At first start you are asked whether Quorin may update itself. If you answer "
                                      "yes:\n"
                                      "• Every second week the program asks whether it may look for a new version now, "
                                      "and it only looks if you say yes.\n"
                                      "• It fetches a small file with the newest version number from %1; the request "
                                      "carries nothing about you.\n"
                                      "• A newer version is downloaded and installed automatically only if its digital "
                                      "signature from the publisher is valid. It takes effect the next time you start "
                                      "the program.\n"
                                      "• Your conversations, notes, memory and models are not touched.\n"
                                      "Where the program cannot install itself, for example in a place where you may "
                                      "not change files, it offers a link to the web site instead. If you answer no, "
                                      "the program never looks, and you can download new versions by hand from the web "
                                      "site. You can change your choice in Settings at any time.")
                     : QStringLiteral("This copy of Quorin was built without an update address, so it never looks for "
                                      "new versions and never updates itself. You can download new versions by hand "
                                      "from %1."))
                .arg(site(false))},
        {QStringLiteral("7. Other people's software"),
            QStringLiteral("Quorin uses software by other parties under their own licences, which come with the "
                           "program.")},
        {QStringLiteral("8. No warranty"),
            QStringLiteral("The program is provided as it is, without any warranty that it works without errors or "
                           "interruptions or that it suits a particular purpose, as far as the law allows. Keep "
                           "backups of your notes.")},
        {QStringLiteral("9. Liability"),
            QStringLiteral("As far as the law allows, %1 is not liable for losses caused by using the program or by "
                           "what it writes, including lost data and indirect and consequential losses. Consumer rights "
                           "that cannot be waived are not limited by this agreement.")
                .arg(publisherName(false))},
        {QStringLiteral("10. Changes and ending"),
            QStringLiteral("If this agreement changes in substance, you will be asked to accept it again. You can stop "
                           "using the program at any time by deleting it and its data folder.")},
        {QStringLiteral("11. Governing law and contact"),
            QStringLiteral("This agreement is governed by Danish law. Contact: %1.").arg(contactLine(false))},
    };
}

// The Danish counterpart of english. Each helper is called with true here; a false would put an
// English phrase into the middle of a Danish sentence, and only when a setting is empty, which
// makes it easy to miss.
QList<Agreement::Section> danish(bool updates)
{
    // The ending of section 5 starts with a comma here and with a space in english, so the shared
    // start must end in a letter, without a space or mark of its own. The text also describes how
    // the program behaves: the question every second week, the signature on a new version, what
    // stays on the computer. A change to any of that calls for new wording in both languages.
    return {
        {QStringLiteral("1. Aftalen"),
            publishedBy(true)
                + QStringLiteral(" Når du bruger programmet, accepterer du denne aftale. Accepterer du den ikke, må du "
                                 "ikke bruge programmet; du kan blot slette det.")},
        {QStringLiteral("2. Din ret til at bruge Quorin"),
            QStringLiteral("Quorin er gratis. Du får en personlig ret, som ikke kan overdrages, til at installere og "
                           "bruge programmet på dine egne computere. Du må ikke sælge det, udleje det eller give det "
                           "videre som del af et produkt eller en tjeneste uden skriftlig tilladelse. Oplysninger om "
                           "rettigheder og licenser i programmet må ikke fjernes.")},
        {QStringLiteral("3. Sprogmodellerne"),
            QStringLiteral("Sprogmodellerne hentes for sig fra modelhubben, når du beder om det, og har deres egne "
                           "licenser: DAD-Uviva under sin udgivers licens og talemodellen hviske under sin egen. "
                           "Talemodellens licens er ikke-kommerciel, så diktering og udskrift af optagelser kun må "
                           "bruges til ikke-kommercielle formål. Quorin er uafhængigt af dem, der har lavet modellerne.")},
        {QStringLiteral("4. Svarene kan være forkerte"),
            QStringLiteral("Quorin skriver med en lille sprogmodel. Dens svar kan være forkerte, forældede eller "
                           "ensidige, og den kan finde på navne, tal, kilder og begivenheder. Tjek vigtige oplysninger "
                           "i en pålidelig kilde, og lad ikke beslutninger om helbred, jura, penge eller sikkerhed "
                           "hvile på programmet alene. Du har selv ansvaret for, hvordan du bruger det, den skriver.")},
        {QStringLiteral("5. Dine data"),
            QStringLiteral("Dine samtaler, noter, hukommelse og optagelser bliver på din computer. Der er ingen konto "
                           "og ingen sporing, og intet indhold sendes nogen steder hen. Programmet går kun på nettet "
                           "for at hente modellerne, når du beder om det")
                + (updates ? QStringLiteral(", og, hvis du tillader det, for at lede efter og hente nye versioner (se "
                                           "afsnit 6).")
                           : QStringLiteral("."))},
        {QStringLiteral("6. Opdateringer"),
            (updates ? QStringLiteral("Første gang du starter Quorin, bliver du spurgt, om programmet må opdatere sig "
                                      "selv. Svarer du ja:\n"
                                      "• Hver anden uge spørger programmet, om det må lede efter en ny version nu, og "
                                      "det leder kun, hvis du siger ja.\n"
                                      "• Det henter en lille fil med det nyeste versionsnummer fra %1; forespørgslen "
                                      "indeholder intet om dig.\n"
                                      "• En nyere version hentes og installeres kun automatisk, hvis dens digitale "
                                      "signatur fra udgiveren er gyldig. Den træder i kraft, næste gang du starter "
                                      "programmet.\n"
                                      "• Dine samtaler, noter, hukommelse og modeller røres ikke.\n"
                                      "Hvor programmet ikke kan installere sig selv, for eksempel et sted hvor du ikke "
                                      "må ændre filer, tilbyder det i stedet et link til webstedet. Svarer du nej, "
                                      "leder programmet aldrig, og du kan selv hente nye versioner fra webstedet. Du kan "
                                      "altid ændre dit valg under Indstillinger.")
                     : QStringLiteral("Denne kopi af Quorin er bygget uden en opdateringsadresse, så den leder aldrig "
                                      "efter nye versioner og opdaterer sig aldrig selv. Du kan selv hente nye versioner "
                                      "fra %1."))
                .arg(site(true))},
        {QStringLiteral("7. Andres software"),
            QStringLiteral("Quorin bruger software fra andre under deres egne licenser, som følger med programmet.")},
        {QStringLiteral("8. Ingen garanti"),
            QStringLiteral("Programmet leveres, som det er, uden nogen garanti for, at det virker uden fejl eller "
                           "afbrydelser, eller at det passer til et bestemt formål, i det omfang loven tillader det. "
                           "Tag sikkerhedskopier af dine noter.")},
        {QStringLiteral("9. Ansvar"),
            QStringLiteral("I det omfang loven tillader det, er %1 ikke ansvarlig for tab, der skyldes brugen af "
                           "programmet eller det, det skriver, herunder tabte data og indirekte tab og følgetab. "
                           "Forbrugerrettigheder, som ikke kan fraviges, begrænses ikke af denne aftale.")
                .arg(publisherName(true))},
        {QStringLiteral("10. Ændringer og ophør"),
            QStringLiteral("Hvis aftalen ændres væsentligt, bliver du bedt om at acceptere den igen. Du kan til enhver "
                           "tid holde op med at bruge programmet ved at slette det og dets datamappe.")},
        {QStringLiteral("11. Lovvalg og kontakt"),
            QStringLiteral("Aftalen er underlagt dansk ret. Kontakt: %1.").arg(contactLine(true))},
    };
}

// An exact match on the bare code: "da_DK", "DA" and an empty string all count as not Danish and
// give English. A caller holding a locale name has to cut it down to the language first.
bool isDanish(const QString& language) { return language == u"da"; }

} // namespace

QString Agreement::title(const QString& language)
{
    // Decided by the same test as sections, so the title and the body come out in the same
    // language for the same argument.
    return isDanish(language) ? QStringLiteral("Licensaftale for Quorin") : QStringLiteral("Quorin Licence Agreement");
}

QList<Agreement::Section> Agreement::sections(const QString& language, bool hasUpdateAddress)
{
    // The flag is taken as given and not compared with the web host setting. With updates on and
    // no host set, section 6 says the version file comes from "the publisher's web site".
    return isDanish(language) ? danish(hasUpdateAddress) : english(hasUpdateAddress);
}

QString Agreement::text(const QString& language, bool hasUpdateAddress)
{
    // The title is the first part, so it gets the same blank line after it as each section does.
    QStringList parts{title(language)};
    // Heading and body are parted by a single line break, so they stay together as one block: "1.
    // The agreement", then its text on the next line.
    for (const Section& section : sections(language, hasUpdateAddress))
        parts << section.title + u'\n' + section.body;
    // Blank lines mark the borders between blocks. The fixed wording has none of its own, and the
    // bullet points in section 6 are parted by single line breaks, so the twelve blocks, title and
    // eleven sections, stay distinct. A blank line added inside a body would look like the start
    // of a new section.
    return parts.join(QStringLiteral("\n\n"));
}
