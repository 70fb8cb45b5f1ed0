/*
 * Runs a fixed set of Danish conversations through the model on the GPU and turns the sums
 * gathered for each matrix column into relative weights of importance. activationImportance is the
 * whole path: it loads the tokenizer, has tokenSequences turn each conversation into token ids,
 * and hands them to importance. There the matrices are laid end to end in one flat array of
 * columns, the backend adds to it while the sequences run, and the array is cut up again by the
 * same offsets. Gathering must be switched on before the first run, and the sums are read once
 * after the last.
 */
#include "gpu/Calibration.h"

#include "base/QuorinError.h"
#include "model/ChatTemplate.h"
#include "model/HrmTextModel.h"
#include "model/Tokenizer.h"

#include <algorithm>
#include <cfloat>
#include <numeric>

namespace Calibration {

// The list is built at the first call and then shared by reference for the life of the process.
// Each inner list is one conversation in spoken order and must hold at least one exchange, because
// tokenSequences takes its back() without a check.
const std::vector<std::vector<Exchange>>& conversations()
{
    // Adjacent string literals join into one, so the comma after a question is what parts it from
    // the reply, and a line break in a reply exists only where \n is written. Any edit here
    // changes the token ids and with them the importance values.
    static const std::vector<std::vector<Exchange>> all = {
        {
            {"Hvordan laver jeg en god kartoffelsuppe?",
                "Her er en enkel og god kartoffelsuppe til fire personer:\n"
                "\n"
                "- 1 kg kartofler\n"
                "- 2 porrer\n"
                "- 1 løg\n"
                "- 2 fed hvidløg\n"
                "- 1 liter grøntsagsbouillon\n"
                "- 2 dl fløde\n"
                "- 1 spsk. smør\n"
                "- Salt, peber og frisk purløg\n"
                "\n"
                "Skræl kartoflerne og skær dem i tern. Rens porrerne, og skær dem i skiver sammen med løget. Smelt smørret i en gryde, og svits porrer, løg og hvidløg et par minutter uden at de tager farve. Tilsæt kartofler og bouillon, og lad suppen simre i cirka 20 minutter, til kartoflerne er møre. Blend suppen glat, rør fløden i, og smag til med salt og peber. Drys med purløg, og server med godt brød."},
            {"Kan jeg fryse den?",
                "Ja, det kan du godt. Lad suppen køle helt af, og frys den i portioner i tætte bøtter. Den holder sig i omkring tre måneder. Fløde kan skille lidt ved optøning, så rør godt, når du varmer den op, eller vent med fløden til du skal servere."},
        },
        {
            {"Jeg sover dårligt for tiden. Har du nogle råd?",
                "Det er hårdt at sove dårligt. Her er nogle råd, der ofte hjælper:\n"
                "\n"
                "1. **Faste tider:** Gå i seng og stå op på samme tid hver dag, også i weekenden.\n"
                "2. **Mørkt og køligt:** Hold soveværelset mørkt, stille og omkring 18 grader.\n"
                "3. **Skærmfri aften:** Læg telefon og computer væk en time før sengetid.\n"
                "4. **Pas på koffein:** Undgå kaffe, te og cola efter klokken 14, og drik ikke alkohol for at falde i søvn.\n"
                "5. **Ro i hovedet:** Skriv dine tanker ned, eller prøv en rolig vejrtrækningsøvelse, hvis du ligger og tænker.\n"
                "\n"
                "Hvis søvnproblemerne varer mere end et par uger eller går ud over din hverdag, så tal med din læge."},
        },
        {
            {"Hvorfor er himlen blå?",
                "Sollyset ser hvidt ud, men det består af alle regnbuens farver. Når lyset rammer atmosfæren, støder det ind i de små molekyler af kvælstof og ilt. De spreder det korte, blå lys langt mere end det lange, røde lys. Det kaldes Rayleigh-spredning. Det blå lys bliver derfor kastet rundt i hele atmosfæren og kommer til os fra alle retninger, så hele himlen ser blå ud. Ved solnedgang skal lyset gennem meget mere luft, og så er det meste af det blå spredt væk, inden det når os. Derfor bliver himlen rød og orange om aftenen."},
            {"Og hvorfor er skyer så hvide?",
                "Skyer består af vanddråber, der er meget større end luftens molekyler. Store dråber spreder alle farver lige meget, så lyset forbliver hvidt. Når en sky bliver tyk, slipper mindre lys igennem, og derfor ser regnskyer grå ud nedefra."},
        },
        {
            {"Skriv en kort mail til min chef om, at jeg er syg i dag.",
                "Emne: Sygemelding i dag\n"
                "\n"
                "Hej Henrik\n"
                "\n"
                "Jeg må desværre melde mig syg i dag, da jeg er vågnet med feber og hovedpine. Jeg forventer at være tilbage i morgen, men giver besked, hvis det trækker ud.\n"
                "\n"
                "Mette har overblikket over mine opgaver, så hun kan tage det mest presserende i mellemtiden.\n"
                "\n"
                "Venlig hilsen\n"
                "Sofie"},
            {"Gør den lidt mere uformel.",
                "Emne: Sygemelding i dag\n"
                "\n"
                "Hej Henrik\n"
                "\n"
                "Jeg er desværre blevet syg og bliver hjemme i dag. Håber at være frisk igen i morgen. Mette ved, hvad der haster, så hun kan lige tage over.\n"
                "\n"
                "Hilsen\n"
                "Sofie"},
        },
        {
            {"Hvad var Kalmarunionen?",
                "Kalmarunionen var en union mellem Danmark, Norge og Sverige, der blev indgået i den svenske by Kalmar i 1397. Drivkraften var dronning Margrete 1., som allerede regerede over Danmark og Norge, og hendes grandnevø Erik af Pommern blev kronet som fælles konge. Rigerne beholdt deres egne love og råd, men havde én konge. Unionen skulle styrke Norden mod den tyske Hanse, men Sverige følte sig ofte domineret af Danmark. Efter mange konflikter endte den reelt i 1523, da Gustav Vasa blev svensk konge, mens Danmark og Norge forblev forenet helt frem til 1814."},
        },
        {
            {"Kan du forklare, hvad en funktion er i programmering?",
                "En funktion er et navngivet stykke kode, som udfører en bestemt opgave. Man giver den input, kaldet parametre, og den kan give et resultat tilbage. Fordelen er, at man kan genbruge koden i stedet for at skrive den igen. Her er et eksempel i Python, der lægger 25 procent moms til en pris:\n"
                "\n"
                "```python\n"
                "def med_moms(pris): return pris * 1.25\n"
                "\n"
                "print(med_moms(100))\n"
                "```\n"
                "\n"
                "Når programmet kører, udskriver det 125.0. Funktionen kan kaldes med enhver pris."},
            {"Hvad er forskellen på en liste og en ordbog?",
                "En liste er en ordnet række af værdier, som man finder frem til med et tal, for eksempel `frugter[0]`. En ordbog gemmer par af nøgler og værdier, og man slår op med nøglen, for eksempel `priser[\"æble\"]`. Brug en liste, når rækkefølgen betyder noget, og en ordbog, når du vil finde noget hurtigt ud fra et navn. I Python skrives en liste med `[]` og en ordbog med `{}`."},
        },
        {
            {"Jeg skal til Bornholm i en uge til sommer. Hvad skal jeg se?",
                "Bornholm er perfekt til en uges ferie. Her er fem steder, du ikke bør gå glip af:\n"
                "\n"
                "- **Hammershus:** Nordeuropas største borgruin med en fantastisk udsigt over havet.\n"
                "- **Gudhjem:** En hyggelig fiskerby med stejle gader, røgerier og gode isbutikker.\n"
                "- **Østerlars Rundkirke:** Den største af øens fire rundkirker fra middelalderen.\n"
                "- **Dueodde:** En af Danmarks fineste sandstrande med helt hvidt sand.\n"
                "- **Ekkodalen:** En smuk sprækkedal i Almindingen med gode vandreture.\n"
                "\n"
                "Et godt tip er at leje en cykel. Øen har mange cykelstier, og det er en dejlig måde at opleve naturen på."},
        },
        {
            {"Hvad er 15 procent af 2.400 kroner?",
                "15 procent af 2.400 kroner er 360 kroner.\n"
                "\n"
                "Du kan regne det ud på to måder:\n"
                "- 2.400 × 0,15 = 360\n"
                "- 10 procent er 240, og 5 procent er 120. Tilsammen giver det 360."},
            {"Hvis prisen stiger med 15 procent, hvad koster den så?",
                "Så koster den 2.760 kroner. Du lægger blot de 360 kroner til den gamle pris: 2.400 + 360 = 2.760."},
        },
        {
            {"Oversæt til engelsk: Vi glæder os til at se jer på lørdag, og husk at tage regntøj med.",
                "We look forward to seeing you on Saturday, and remember to bring rain gear."},
            {"Hvordan siger man \"hygge\" på engelsk?",
                "Der findes ikke et ord, der dækker det helt. Man kan sige \"cosiness\" eller \"a cosy atmosphere\", men hygge handler også om samvær og ro. Mange englændere bruger i dag bare ordet \"hygge\", eller de forklarer det som \"a warm, relaxed time together\"."},
        },
        {
            {"Hedder det \"nogle\" eller \"nogen\" i sætningen \"Har du ___ spørgsmål?\"",
                "Det hedder \"nogen\": \"Har du nogen spørgsmål?\" Reglen er, at \"nogen\" bruges i spørgsmål og nægtende sætninger, mens \"nogle\" bruges i bekræftende sætninger, som i \"Jeg har nogle spørgsmål\". Et godt trick er at sætte \"ingen\" ind. Hvis det giver mening, skal det være \"nogen\"."},
        },
        {
            {"Min søn på 9 år vil ikke læse. Hvad kan vi gøre?",
                "Det er helt almindeligt, og der er meget, I kan gøre. Her er nogle forslag:\n"
                "\n"
                "- **Lad ham vælge selv:** Tegneserier, faktabøger om fodbold eller dyr tæller også som læsning.\n"
                "- **Læs sammen:** Skiftes til at læse hver anden side, så det ikke føles som en prøve.\n"
                "- **Korte stunder:** Ti minutter om dagen er bedre end en lang tvungen time.\n"
                "- **Vær et forbillede:** Når han ser jer læse, bliver det en naturlig del af hverdagen.\n"
                "- **Gør det hyggeligt:** En fast læsestund i sengen med en lommelygte kan blive noget, han glæder sig til.\n"
                "\n"
                "Tal også med hans lærer. Læreren kan se, om der er noget, der driller, og kan foreslå bøger i den rette sværhedsgrad."},
        },
        {
            {"Hvad er forskellen på vejr og klima?",
                "Vejr er det, der sker i atmosfæren lige nu og de næste dage: regn, sol, vind og temperatur et bestemt sted. Klima er gennemsnittet af vejret over lang tid, typisk 30 år. Man kan sige, at vejret er det, du får i dag, mens klimaet er det, du kan forvente. En kold sommer siger derfor ikke meget om klimaet, men en lang række varme år gør."},
            {"Hvorfor regner det så meget i Danmark?",
                "Danmark ligger midt i vestenvindsbæltet, hvor luften oftest kommer ind fra Atlanterhavet. Den luft er fugtig, og når den bliver presset op og afkølet, danner den skyer og regn. Lavtryk passerer landet hele året, og da vi er omgivet af hav, er der altid fugt nok. Det regner dog ikke så voldsomt, men ofte og lidt ad gangen."},
        },
        {
            {"Kan du give mig en idé til en fødselsdagsgave til min mor, der elsker haven?",
                "Selvfølgelig. Her er fem idéer til en havemor:\n"
                "\n"
                "1. Et par gode havehandsker i læder og en solid planteske.\n"
                "2. En smuk krukke med en rose eller en staude, hun ikke har i forvejen.\n"
                "3. Et gavekort til en planteskole, så hun selv kan vælge.\n"
                "4. En bog om haver eller et abonnement på et haveblad.\n"
                "5. Et insekthotel eller et fuglebad, der giver liv i haven.\n"
                "\n"
                "Uanset hvad du vælger, bliver hun sikkert glad for, at du har tænkt på hendes store interesse."},
        },
    };
    return all;
}

// tokenSequences passes this same text for every conversation, so it takes part in the sums once
// per conversation and not just once overall.
QString systemPrompt()
{
    // The literal contains letters outside ASCII, such as the æ in "præcist", so it is decoded
    // explicitly as UTF-8, as the conversation texts are.
    return QString::fromUtf8(
        "Du er en hjælpsom dansk assistent. Svar kort og præcist. Hvis du ikke ved noget, så sig det ærligt.");
}

// Gives one sequence per conversation, in the order of conversations(). All exchanges but the last
// become history, the last question is asked through the chat template, and its reply is appended
// as if the model had just written it. A conversation of two exchanges thus gives the prompt with
// the first as history and the second question, then the ids of the second reply, then the closing
// id.
std::vector<std::vector<int32_t>> tokenSequences(std::shared_ptr<const RedorTokenizer> tokenizer, int32_t bos)
{
    const ChatTemplate chat(tokenizer, bos);
    std::vector<std::vector<int32_t>> sequences;
    for (const std::vector<Exchange>& conversation : conversations()) {
        std::vector<ChatTurn> history;
        // Writing i + 1 < size() avoids size() - 1, which would wrap round for an unsigned zero.
        // With a single exchange the loop does not run and the history stays empty.
        for (size_t i = 0; i + 1 < conversation.size(); ++i)
            history.push_back({QString::fromUtf8(conversation[i].user), QString::fromUtf8(conversation[i].reply)});
        const Exchange& last = conversation.back();
        // The template takes finished exchanges and one question still without an answer, so the
        // last reply cannot go in here and is added by hand below.
        std::vector<int32_t> ids = chat.tokens(systemPrompt(), history, QString::fromUtf8(last.user));
        // The reply is encoded by itself, so no token can span the border between prompt and
        // reply. That matches generation, where the prompt's ids are already fixed when the first
        // reply token comes.
        const std::vector<int32_t> reply = tokenizer->encode(std::string_view(last.reply));
        ids.insert(ids.end(), reply.begin(), reply.end());
        // Ends the reply as a finished turn, so that the closing id is run through the model as
        // well.
        ids.push_back(chat.turnClose());
        sequences.push_back(std::move(ids));
    }
    return sequences;
}

// Returns one list per matrix, with one value per column, in the order in which columns is filled:
// for each layer of the low stack and then of the high stack gqkv, out, gateUp and down, and the
// output head last. A caller can match lists to matrices only by that order. Throws badConfig when
// there is no GPU backend or when the statistics cannot be set up. Without any tokens to run, all
// sums of zero would come out as the floor value 0.001.
std::vector<std::vector<float>> importance(const GpuBackend::Model& model,
                                           std::span<const std::vector<int32_t>> sequences)
{
    std::unique_ptr<GpuBackend> backend = GpuBackend::create(model, 256, std::nullopt, true);
    if (!backend)
        throw QuorinError::badConfig(QStringLiteral("the GPU is needed to calibrate 4-bit weights"));

    // The width of each matrix, in the order that also numbers the offsets and the returned lists.
    // A matrix added or moved here shifts every list after it, and the backend's own numbering has
    // to agree.
    std::vector<int64_t> columns;
    for (auto stack : {model.lowStack, model.highStack})
        for (const LayerWeights& layer : stack)
            for (const BF16Matrix* matrix : {&layer.gqkv, &layer.out, &layer.gateUp, &layer.down})
                columns.push_back(matrix->cols);
    columns.push_back(model.lmHead.cols);
    std::vector<int64_t> offsets(columns.size());
    // Each offset is the sum of the widths before it: widths 4, 6 and 3 give offsets 0, 4 and 10,
    // and a total of 13.
    std::exclusive_scan(columns.begin(), columns.end(), offsets.begin(), int64_t(0));
    // The int64_t start value sets the type the sum is kept in; a plain 0 would add up in int.
    const int64_t total = std::accumulate(columns.begin(), columns.end(), int64_t(0));
    // This has to come before the runs below, since they are what fills the sums. A false result
    // is reported as lack of memory.
    if (!backend->enableStats(offsets, total))
        throw QuorinError::badConfig(QStringLiteral("out of memory"));

    // The sums are not read or cleared between sequences, so a long conversation weighs more than
    // a short one, in proportion to what its tokens add.
    for (const std::vector<int32_t>& sequence : sequences) {
        // An empty sequence has nothing to run, and skipping it here avoids asking for a cache of
        // length zero.
        if (sequence.empty())
            continue;
        const int64_t length = int64_t(sequence.size());
        // Every sequence gets a cache of its own, just long enough for it, so that no conversation
        // sees the tokens of the one before. The chunks of one sequence share it and must
        // therefore run in order.
        const std::unique_ptr<GpuKVCache> cache = backend->makeCache(length);
        // Long sequences go through in pieces of at most one chunk. If chunk were 512, a sequence
        // of 1200 tokens would run as 512, 512 and 176 tokens from positions 0, 512 and 1024.
        for (int64_t start = 0; start < length; start += HrmTextModel::chunk) {
            const int64_t count = std::min(HrmTextModel::chunk, length - start);
            // start tells the backend where in the sequence the piece lies, so it has to count
            // tokens from the sequence's beginning, not from the piece's. Nothing is taken from
            // the call itself; its use here is what it adds to the statistics.
            backend->run(std::span(sequence).subspan(size_t(start), size_t(count)), start, *cache, false, false);
        }
    }

    // One flat array for all matrices, total values long, laid out by the offsets given to
    // enableStats.
    const std::vector<float> sums = backend->stats();
    std::vector<std::vector<float>> lists;
    for (size_t i = 0; i < columns.size(); ++i) {
        // Cuts out the columns of matrix i. With widths 4, 6 and 3, the second matrix takes the
        // values at 4 to 9.
        const auto first = sums.begin() + offsets[i];
        std::vector<float> list(first, first + columns[i]);
        // Each matrix is measured against its own mean, so the values rank columns within one
        // matrix and say nothing about one matrix against another. The lower bound FLT_MIN keeps a
        // matrix with only zero sums from dividing zero by zero: its columns become 0 and then
        // take the floor. The order of the arguments lets a NaN mean through, which the comparison
        // below then catches.
        const float mean = std::max(std::accumulate(list.begin(), list.end(), 0.0f) / float(columns[i]), FLT_MIN);
        for (float& value : list) {
            // Sums of 2, 6, 0 and 4 have the mean 3 and become about 0.667, 2, 0.001 and 1.333, so
            // 1 stands for an average column.
            const float relative = value / mean;
            // The floor keeps every weight above zero, so that no column counts for nothing. The
            // comparison is false for NaN and so picks the floor, whereas std::max(relative,
            // 0.001f) would hand the NaN on.
            value = relative > 0.001f ? relative : 0.001f; // a NaN from overflowing sums takes the floor too
        }
        lists.push_back(std::move(list));
    }
    return lists;
}

// The tokenizer in directory must belong to the same model, since its ids are run through model as
// they are, and the bos id is taken from the model's config. The errors that importance throws
// pass through to the caller.
std::vector<std::vector<float>> activationImportance(const QString& directory, const GpuBackend::Model& model)
{
    // Held by a shared_ptr because tokenSequences hands it on to the chat template and also
    // encodes the replies with it.
    const auto tokenizer = std::make_shared<const RedorTokenizer>(directory);
    const std::vector<std::vector<int32_t>> sequences = tokenSequences(tokenizer, int32_t(model.config.bosTokenId));
    return importance(model, sequences);
}

} // namespace Calibration
