<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da" sourcelanguage="en">
<context>
    <name>AgreementView</name>
    <message>
        <source>Licence Agreement</source>
        <translation>Licensaftale</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Luk</translation>
    </message>
    <message>
        <source>May Quorin keep itself up to date?</source>
        <translation>Må Quorin holde sig selv opdateret?</translation>
    </message>
    <message>
        <source>Updates</source>
        <translation>Opdateringer</translation>
    </message>
    <message>
        <source>Yes – ask me every second week whether Quorin may look for a new version, and then install it automatically</source>
        <translation>Ja – spørg mig hver anden uge, om Quorin må se efter en ny version, og installér den så automatisk</translation>
    </message>
    <message>
        <source>No – Quorin never looks for new versions</source>
        <translation>Nej – Quorin ser aldrig efter nye versioner</translation>
    </message>
    <message>
        <source>New versions are digitally signed and installed only after the signature has been checked. Your conversations, notes and models are not touched. You can change this in Settings.</source>
        <translation>Nye versioner er signeret digitalt og installeres først, når signaturen er kontrolleret. Dine samtaler, noter og modeller røres ikke. Du kan ændre det under Indstillinger.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Afslut</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Acceptér</translation>
    </message>
</context>
<context>
    <name>ChatComposer</name>
    <message>
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Answering from your notes. Click to answer from Redor alone.</source>
        <translation>Svarer ud fra dine noter. Klik for at svare med Redor alene.</translation>
    </message>
    <message>
        <source>Answer from your notes</source>
        <translation>Svar ud fra dine noter</translation>
    </message>
    <message>
        <source>Ask your notes…</source>
        <translation>Spørg dine noter…</translation>
    </message>
    <message>
        <source>Write a message…</source>
        <translation>Skriv en besked…</translation>
    </message>
</context>
<context>
    <name>ChatModel</name>
    <message>
        <source>%1 — %2 GB</source>
        <translation>%1 — %2 GB</translation>
    </message>
    <message>
        <source>%1 — %2 of %3 GB</source>
        <translation>%1 — %2 af %3 GB</translation>
    </message>
    <message>
        <source>starting…</source>
        <translation>starter…</translation>
    </message>
    <message>
        <source>The conversation could not be saved: %1</source>
        <translation>Samtalen kunne ikke gemmes: %1</translation>
    </message>
    <message>
        <source>The conversation could not be saved, so it stays open: %1</source>
        <translation>Samtalen kunne ikke gemmes, så den forbliver åben: %1</translation>
    </message>
    <message>
        <source>I&apos;ll remember that: “%1”</source>
        <translation>Det vil jeg huske: “%1”</translation>
    </message>
    <message>
        <source>Reading your notes… %1 of %2</source>
        <translation>Læser dine noter… %1 af %2</translation>
    </message>
    <message>
        <source>Summarising the earlier conversation…</source>
        <translation>Opsummerer den tidligere samtale…</translation>
    </message>
    <message numerus="yes">
        <source> · oldest %n turn(s) left out to fit the window</source>
        <translation>
            <numerusform> · ældste %n udveksling udeladt for at passe i vinduet</numerusform>
            <numerusform> · ældste %n udvekslinger udeladt for at passe i vinduet</numerusform>
        </translation>
    </message>
    <message>
        <source>(stopped)</source>
        <translation>(stoppet)</translation>
    </message>
    <message>
        <source>(no reply)</source>
        <translation>(intet svar)</translation>
    </message>
    <message numerus="yes">
        <source>%n prompt tokens</source>
        <translation>
            <numerusform>%n prompt-token</numerusform>
            <numerusform>%n prompt-tokens</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n prompt tokens (%1 cached)</source>
        <translation>
            <numerusform>%n prompt-token (%1 genbrugt)</numerusform>
            <numerusform>%n prompt-tokens (%1 genbrugt)</numerusform>
        </translation>
    </message>
    <message>
        <source> at %1/s · %2 generated at %3/s</source>
        <translation> med %1/s · %2 genereret med %3/s</translation>
    </message>
</context>
<context>
    <name>ChatPhasePanel</name>
    <message>
        <source>Looking for DAD-Uviva…</source>
        <translation>Leder efter DAD-Uviva…</translation>
    </message>
    <message>
        <source>Loading DAD-Uviva…</source>
        <translation>Indlæser DAD-Uviva…</translation>
    </message>
    <message>
        <source>The first time, the compact weights are prepared once (about half a minute).</source>
        <translation>Første gang forberedes de kompakte vægte én gang (omkring et halvt minut).</translation>
    </message>
    <message>
        <source>DAD-Uviva is not on this computer yet</source>
        <translation>DAD-Uviva er ikke på denne computer endnu</translation>
    </message>
    <message>
        <source>Quorin downloads it once from Hugging Face (3.6 GB) and runs it locally from then on.</source>
        <translation>Quorin henter den én gang fra Hugging Face (3,6 GB) og kører den lokalt fra da af.</translation>
    </message>
    <message>
        <source>Downloading DAD-Uviva</source>
        <translation>Henter DAD-Uviva</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>Noget gik galt</translation>
    </message>
    <message>
        <source>Download DAD-Uviva</source>
        <translation>Hent DAD-Uviva</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Prøv igen</translation>
    </message>
</context>
<context>
    <name>ChatSettings</name>
    <message>
        <source>Settings</source>
        <translation>Indstillinger</translation>
    </message>
    <message>
        <source>Reply budget</source>
        <translation>Svarbudget</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperatur</translation>
    </message>
    <message>
        <source>Redor&apos;s window is 4,096 tokens. Long conversations drop their oldest turns to fit; New starts over.</source>
        <translation>Redors vindue er 4.096 tokens. Lange samtaler dropper de ældste replikker for at passe; Ny starter forfra.</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Færdig</translation>
    </message>
    <message>
        <source>System prompt</source>
        <translation>Systemprompt</translation>
    </message>
    <message>
        <source>Reset to Default</source>
        <translation>Nulstil til standard</translation>
    </message>
    <message>
        <source>Return closes the settings; Shift+Return starts a new line.</source>
        <translation>Retur lukker indstillingerne; Skift+Retur starter en ny linje.</translation>
    </message>
    <message>
        <source>Today&apos;s date is added automatically.</source>
        <translation>Dagens dato tilføjes automatisk.</translation>
    </message>
    <message>
        <source>Speed and precision</source>
        <translation>Hastighed og præcision</translation>
    </message>
    <message>
        <source>Fast</source>
        <translation>Hurtig</translation>
    </message>
    <message>
        <source>Balanced</source>
        <translation>Balanceret</translation>
    </message>
    <message>
        <source>Exact</source>
        <translation>Præcis</translation>
    </message>
    <message>
        <source>Reply budget: %1 tokens</source>
        <translation>Svarbudget: %1 tokens</translation>
    </message>
    <message>
        <source>Temperature: %1 (always the most likely word)</source>
        <translation>Temperatur: %1 (altid det mest sandsynlige ord)</translation>
    </message>
    <message>
        <source>Temperature: %1</source>
        <translation>Temperatur: %1</translation>
    </message>
    <message>
        <source>4-bit weights: the fastest replies, a little further from the exact model.</source>
        <translation>4-bit-vægte: de hurtigste svar, lidt længere fra den præcise model.</translation>
    </message>
    <message>
        <source>4- and 8-bit weights: nearly as fast, and close to the exact model. Recommended.</source>
        <translation>4- og 8-bit-vægte: næsten lige så hurtig og tæt på den præcise model. Anbefales.</translation>
    </message>
    <message>
        <source>The published 16-bit weights: exactly the model as released, about 2.5× slower.</source>
        <translation>De udgivne 16-bit-vægte: præcis modellen, som den blev udgivet, omkring 2,5× langsommere.</translation>
    </message>
</context>
<context>
    <name>ChatTranscript</name>
    <message>
        <source>Ask Redor something.</source>
        <translation>Spørg Redor om noget.</translation>
    </message>
    <message>
        <source>DAD-Uviva is a Danish model from Danish Foundation Models. It runs entirely on this machine — nothing you type leaves it.</source>
        <translation>DAD-Uviva er en dansk model fra Danish Foundation Models. Den kører helt på denne maskine – intet af det, du skriver, forlader den.</translation>
    </message>
</context>
<context>
    <name>ChatView</name>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>System prompt, reply budget, temperature</source>
        <translation>Systemprompt, svarbudget, temperatur</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Ny</translation>
    </message>
    <message>
        <source>1.8B · ZIR-Udar · %1 · on this computer&apos;s GPU</source>
        <translation>1.8B · ZIR-Udar · %1 · på denne computers GPU</translation>
    </message>
    <message>
        <source>1.8B · ZIR-Udar · on this computer&apos;s CPU</source>
        <translation>1.8B · ZIR-Udar · på denne computers CPU</translation>
    </message>
</context>
<context>
    <name>CorrectionSheet</name>
    <message>
        <source>Correct the answer</source>
        <translation>Ret svaret</translation>
    </message>
    <message>
        <source>You asked</source>
        <translation>Du spurgte</translation>
    </message>
    <message>
        <source>Redor answered</source>
        <translation>Redor svarede</translation>
    </message>
    <message>
        <source>What is right? Write it as a fact, e.g. “Loki is a male god.”</source>
        <translation>Hvad er rigtigt? Skriv det som en kendsgerning, fx “Loke er en mandlig gud.”</translation>
    </message>
    <message>
        <source>The right answer</source>
        <translation>Det rigtige svar</translation>
    </message>
    <message>
        <source>Remember this from now on</source>
        <translation>Husk det fra nu af</translation>
    </message>
    <message>
        <source>Redor itself does not change. Quorin shows it this fact whenever a question is about it, and keeps the correction in your feedback file.</source>
        <translation>Redor selv ændrer sig ikke. Quorin viser Redor denne kendsgerning, når et spørgsmål handler om den, og gemmer rettelsen i din feedbackfil.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Gem</translation>
    </message>
</context>
<context>
    <name>DictationButton</name>
    <message>
        <source>Dictate in Danish</source>
        <translation>Diktér på dansk</translation>
    </message>
    <message>
        <source>Stop, and write what was said</source>
        <translation>Stop, og skriv det, der blev sagt</translation>
    </message>
    <message>
        <source>Throw the recording away</source>
        <translation>Kassér optagelsen</translation>
    </message>
    <message>
        <source>Writing it out…</source>
        <translation>Skriver det ud…</translation>
    </message>
</context>
<context>
    <name>DocumentText</name>
    <message>
        <source>PDF, Word, RTF, OpenDocument or text. The text is read on this computer.</source>
        <translation>PDF, Word, RTF, OpenDocument eller tekst. Teksten læses på denne computer.</translation>
    </message>
    <message>
        <source>PDF, Word, RTF, OpenDocument, text — or a recording to write out. Everything is read on this computer.</source>
        <translation>PDF, Word, RTF, OpenDocument, tekst – eller en optagelse, der skal skrives ud. Alt læses på denne computer.</translation>
    </message>
    <message>
        <source>Documents and recordings</source>
        <translation>Dokumenter og optagelser</translation>
    </message>
    <message>
        <source>Documents</source>
        <translation>Dokumenter</translation>
    </message>
    <message>
        <source>Choose documents or recordings to make notes of.</source>
        <translation>Vælg dokumenter eller optagelser, der skal blive til noter.</translation>
    </message>
    <message>
        <source>Choose documents to bring in.</source>
        <translation>Vælg dokumenter, der skal hentes ind.</translation>
    </message>
    <message>
        <source>Quorin could not read “%1”.</source>
        <translation>Quorin kunne ikke læse “%1”.</translation>
    </message>
    <message>
        <source>“%1” has no text Quorin can read. A scanned PDF holds pictures of pages, not text.</source>
        <translation>“%1” har ingen tekst, som Quorin kan læse. En scannet PDF indeholder billeder af sider, ikke tekst.</translation>
    </message>
    <message>
        <source>Quorin cannot read “%1”: this kind of document is not supported.</source>
        <translation>Quorin kan ikke læse “%1”: Den slags dokumenter understøttes ikke.</translation>
    </message>
    <message>
        <source>Reading “%1” needs LibreOffice.</source>
        <translation>LibreOffice skal være installeret for at læse “%1”.</translation>
    </message>
</context>
<context>
    <name>FolderDetail</name>
    <message>
        <source>New Note Here</source>
        <translation>Ny note her</translation>
    </message>
    <message numerus="yes">
        <source>%n notes</source>
        <translation>
            <numerusform>%n note</numerusform>
            <numerusform>%n noter</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>FormatBar</name>
    <message>
        <source>Paragraph style</source>
        <translation>Afsnitstypografi</translation>
    </message>
    <message>
        <source>Body Text</source>
        <translation>Brødtekst</translation>
    </message>
    <message>
        <source>Heading 1</source>
        <translation>Overskrift 1</translation>
    </message>
    <message>
        <source>Heading 2</source>
        <translation>Overskrift 2</translation>
    </message>
    <message>
        <source>Heading 3</source>
        <translation>Overskrift 3</translation>
    </message>
    <message>
        <source>Quote</source>
        <translation>Citat</translation>
    </message>
    <message>
        <source>Code Block</source>
        <translation>Kodeblok</translation>
    </message>
    <message>
        <source>Divider</source>
        <translation>Skillelinje</translation>
    </message>
    <message>
        <source>Bold (Ctrl+B)</source>
        <translation>Fed (Ctrl+B)</translation>
    </message>
    <message>
        <source>Italic (Ctrl+I)</source>
        <translation>Kursiv (Ctrl+I)</translation>
    </message>
    <message>
        <source>Strikethrough (Ctrl+Shift+X)</source>
        <translation>Gennemstreget (Ctrl+Skift+X)</translation>
    </message>
    <message>
        <source>Bulleted List (Ctrl+Shift+8)</source>
        <translation>Punktopstilling (Ctrl+Skift+8)</translation>
    </message>
    <message>
        <source>Numbered List (Ctrl+Shift+7)</source>
        <translation>Nummereret liste (Ctrl+Skift+7)</translation>
    </message>
    <message>
        <source>Checklist (Ctrl+Shift+L)</source>
        <translation>Tjekliste (Ctrl+Skift+L)</translation>
    </message>
    <message>
        <source>Decrease Indent (Shift+Tab)</source>
        <translation>Formindsk indrykning (Skift+Tab)</translation>
    </message>
    <message>
        <source>Increase Indent (Tab)</source>
        <translation>Forøg indrykning (Tab)</translation>
    </message>
    <message>
        <source>Show and edit the Markdown source</source>
        <translation>Vis og rediger Markdown-kilden</translation>
    </message>
    <message>
        <source>List</source>
        <translation>Liste</translation>
    </message>
</context>
<context>
    <name>LanguageSection</name>
    <message>
        <source>Same as the system</source>
        <translation>Samme som systemet</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprog</translation>
    </message>
    <message>
        <source>Takes effect the next time Quorin starts.</source>
        <translation>Træder i kraft, næste gang Quorin starter.</translation>
    </message>
</context>
<context>
    <name>LevelMeter</name>
    <message>
        <source>Microphone level</source>
        <translation>Mikrofonniveau</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Quorin</source>
        <translation>Quorin</translation>
    </message>
    <message>
        <source>Licence Agreement</source>
        <translation>Licensaftale</translation>
    </message>
    <message>
        <source>Dictation</source>
        <translation>Diktering</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Filer</translation>
    </message>
    <message>
        <source>New Conversation</source>
        <translation>Ny samtale</translation>
    </message>
    <message>
        <source>New Note</source>
        <translation>Ny note</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>Ny mappe</translation>
    </message>
    <message>
        <source>New Voice Note</source>
        <translation>Ny talenote</translation>
    </message>
    <message>
        <source>Save Note</source>
        <translation>Gem note</translation>
    </message>
    <message>
        <source>Quit Quorin</source>
        <translation>Afslut Quorin</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Rediger</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Fortryd</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Gentag</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>Klip</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopiér</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Sæt ind</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Markér alt</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Vis</translation>
    </message>
    <message>
        <source>Chat with Redor</source>
        <translation>Chat med Redor</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Skriv</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Hukommelse</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hjælp</translation>
    </message>
    <message>
        <source>Look for a New Version…</source>
        <translation>Søg efter en ny version…</translation>
    </message>
</context>
<context>
    <name>MemoryModel</name>
    <message>
        <source>There is no feedback to export yet.</source>
        <translation>Der er ingen feedback at eksportere endnu.</translation>
    </message>
    <message>
        <source>The feedback file cannot be exported onto itself.</source>
        <translation>Feedbackfilen kan ikke eksporteres oven i sig selv.</translation>
    </message>
    <message>
        <source>The memory folder could not be made: %1</source>
        <translation>Mappen til hukommelsen kunne ikke oprettes: %1</translation>
    </message>
</context>
<context>
    <name>MemoryRow</name>
    <message>
        <source>A correction you made</source>
        <translation>En rettelse, du har lavet</translation>
    </message>
    <message>
        <source>Something you told Quorin</source>
        <translation>Noget, du har fortalt Quorin</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Hukommelse</translation>
    </message>
    <message>
        <source>Forget this</source>
        <translation>Glem dette</translation>
    </message>
    <message>
        <source>Pinned: Redor is always told this. Click to use it only when it fits the question.</source>
        <translation>Fastgjort: Redor får altid dette at vide. Klik for kun at bruge det, når det passer til spørgsmålet.</translation>
    </message>
    <message>
        <source>Pin: always tell Redor this, e.g. a diet, an allergy or how you like answers</source>
        <translation>Fastgør: fortæl altid Redor dette, fx en kost, en allergi eller hvordan du kan lide svar</translation>
    </message>
    <message>
        <source>Unpin</source>
        <translation>Frigør</translation>
    </message>
    <message>
        <source>Pin</source>
        <translation>Fastgør</translation>
    </message>
</context>
<context>
    <name>MemoryView</name>
    <message>
        <source>Export Feedback</source>
        <translation>Eksportér feedback</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Hukommelse</translation>
    </message>
    <message>
        <source>Use in conversations</source>
        <translation>Brug i samtaler</translation>
    </message>
    <message>
        <source>Redor does not learn from conversations. Instead Quorin keeps these notes and shows Redor the ones that fit each question. Everything stays on this computer.</source>
        <translation>Redor lærer ikke af samtaler. I stedet gemmer Quorin disse noter og viser Redor dem, der passer til hvert spørgsmål. Alt bliver på denne computer.</translation>
    </message>
    <message>
        <source>Something Redor should know, e.g. “I&apos;m vegetarian”</source>
        <translation>Noget, Redor bør vide, fx “Jeg er vegetar”</translation>
    </message>
    <message>
        <source>New memory</source>
        <translation>Nyt minde</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Tilføj</translation>
    </message>
    <message>
        <source>Tip: in the chat, start a message with “Husk at …” or “Remember: …”.</source>
        <translation>Tip: i chatten kan du starte en besked med “Husk at …”.</translation>
    </message>
    <message>
        <source>Nothing remembered yet</source>
        <translation>Intet husket endnu</translation>
    </message>
    <message>
        <source>Back to Chat</source>
        <translation>Tilbage til chatten</translation>
    </message>
    <message>
        <source>Export Feedback…</source>
        <translation>Eksportér feedback…</translation>
    </message>
    <message>
        <source>Save your ratings and corrections as a file, e.g. to share with Danish Foundation Models</source>
        <translation>Gem dine vurderinger og rettelser som en fil, fx for at dele dem med Danish Foundation Models</translation>
    </message>
    <message>
        <source>Show the memory file in the file manager</source>
        <translation>Vis hukommelsesfilen i filhåndteringen</translation>
    </message>
    <message>
        <source>Indexing %1…</source>
        <translation>Indekserer %1…</translation>
    </message>
    <message numerus="yes">
        <source>%n rating(s) and correction(s)</source>
        <translation>
            <numerusform>%n vurdering og rettelse</numerusform>
            <numerusform>%n vurderinger og rettelser</numerusform>
        </translation>
    </message>
    <message>
        <source>Your ratings and corrections, one per line. Nothing is sent anywhere; share the file only if you want to.</source>
        <translation>Dine vurderinger og rettelser, én pr. linje. Intet sendes nogen steder hen; del kun filen, hvis du vil.</translation>
    </message>
</context>
<context>
    <name>MicrophoneCapture</name>
    <message>
        <source>The microphone could not be opened.</source>
        <translation>Mikrofonen kunne ikke åbnes.</translation>
    </message>
    <message>
        <source>The microphone stopped sending sound.</source>
        <translation>Mikrofonen holdt op med at sende lyd.</translation>
    </message>
    <message>
        <source>The sound system failed.</source>
        <translation>Lydsystemet svigtede.</translation>
    </message>
</context>
<context>
    <name>MicrophoneRecorder</name>
    <message>
        <source>No microphone was found.</source>
        <translation>Der blev ikke fundet nogen mikrofon.</translation>
    </message>
</context>
<context>
    <name>NoteEditor</name>
    <message>
        <source>Title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Markdown source</source>
        <translation>Markdown-kilde</translation>
    </message>
    <message>
        <source>Write here…</source>
        <translation>Skriv her…</translation>
    </message>
    <message>
        <source>Use the buttons above for headings, lists and checklists.</source>
        <translation>Brug knapperne ovenfor til overskrifter, lister og tjeklister.</translation>
    </message>
    <message numerus="yes">
        <source>%n words</source>
        <translation>
            <numerusform>%n ord</numerusform>
            <numerusform>%n ord</numerusform>
        </translation>
    </message>
    <message>
        <source>Saved</source>
        <translation>Gemt</translation>
    </message>
    <message>
        <source>Saving…</source>
        <translation>Gemmer…</translation>
    </message>
    <message>
        <source>Not saved</source>
        <translation>Ikke gemt</translation>
    </message>
</context>
<context>
    <name>NotesFolderDialog</name>
    <message>
        <source>Notes Folder</source>
        <translation>Notemappe</translation>
    </message>
    <message>
        <source>Choose the folder Quorin keeps its notes in. Existing Markdown files there are shown as notes.</source>
        <translation>Vælg den mappe, Quorin gemmer sine noter i. Markdown-filer, der allerede ligger der, vises som noter.</translation>
    </message>
    <message>
        <source>Use This Folder</source>
        <translation>Brug denne mappe</translation>
    </message>
</context>
<context>
    <name>NotesModel</name>
    <message>
        <source>Could not open “%1”: %2</source>
        <translation>Kunne ikke åbne “%1”: %2</translation>
    </message>
    <message>
        <source>The unsaved changes of “%1” were kept in “%2”.</source>
        <translation>Ændringerne i “%1” kunne ikke gemmes der og er i stedet gemt i “%2”.</translation>
    </message>
    <message>
        <source>Could not save “%1”: %2</source>
        <translation>Kunne ikke gemme “%1”: %2</translation>
    </message>
    <message>
        <source>Notes</source>
        <translation>Noter</translation>
    </message>
    <message>
        <source>The name is empty.</source>
        <translation>Navnet er tomt.</translation>
    </message>
    <message>
        <source>That item is not inside the notes folder.</source>
        <translation>Det ligger ikke i notemappen.</translation>
    </message>
    <message>
        <source>A folder cannot be moved into itself.</source>
        <translation>En mappe kan ikke flyttes ind i sig selv.</translation>
    </message>
    <message>
        <source>“%1” already exists there.</source>
        <translation>“%1” findes allerede der.</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>Ny mappe</translation>
    </message>
    <message>
        <source>New Note</source>
        <translation>Ny note</translation>
    </message>
    <message>
        <source>(changed elsewhere)</source>
        <translation>(ændret andetsteds)</translation>
    </message>
    <message>
        <source>The other version could not be kept.</source>
        <translation>Den anden version kunne ikke bevares.</translation>
    </message>
    <message>
        <source>“%1” was changed elsewhere; that version was kept as “%2”.</source>
        <translation>“%1” blev ændret andetsteds; den version er bevaret som “%2”.</translation>
    </message>
    <message>
        <source>Importing “%1”…</source>
        <translation>Importerer “%1”…</translation>
    </message>
    <message>
        <source>It is not inside the notes folder.</source>
        <translation>Den ligger ikke i notemappen.</translation>
    </message>
    <message>
        <source>Voice Note %1</source>
        <translation>Talenote %1</translation>
    </message>
    <message>
        <source>The dictation for “%1” could not be added to it; it was kept in “%2”.</source>
        <translation>Diktatet til “%1” kunne ikke føjes til den; det er i stedet gemt i “%2”.</translation>
    </message>
    <message>
        <source>The text of “%1” could not be written into a note; it was kept in “%2”.</source>
        <translation>Teksten fra “%1” kunne ikke skrives ind i en note; den er i stedet gemt i “%2”.</translation>
    </message>
</context>
<context>
    <name>NoteTextView</name>
    <message>
        <source>Note text</source>
        <translation>Notetekst</translation>
    </message>
</context>
<context>
    <name>QuorinError</name>
    <message>
        <source>The message is %1 tokens; Redor&apos;s window is %2. Start a new conversation or shorten it.</source>
        <translation>Beskeden er %1 tokens; Redors vindue er %2. Start en ny samtale, eller gør beskeden kortere.</translation>
    </message>
    <message>
        <source>The model was asked to run to position %1; its window is %2.</source>
        <translation>Modellen blev bedt om at køre til position %1; dens vindue er %2.</translation>
    </message>
    <message>
        <source>The system prompt, with the pinned memories and the summary of the conversation, and the message are %1 tokens together; Redor&apos;s window is %2. Shorten the system prompt or the message, or start a new conversation.</source>
        <translation>Systemprompten med de fastgjorte minder og samtalens resumé og beskeden er tilsammen %1 tokens; Redors vindue er %2. Gør systemprompten eller beskeden kortere, eller start en ny samtale.</translation>
    </message>
</context>
<context>
    <name>RichTextEditor</name>
    <message>
        <source>Find in note</source>
        <translation>Søg i noten</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Forrige</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Næste</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Færdig</translation>
    </message>
</context>
<context>
    <name>RootView</name>
    <message>
        <source>Write</source>
        <translation>Skriv</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Hukommelse</translation>
    </message>
    <message>
        <source>Notes</source>
        <translation>Noter</translation>
    </message>
    <message>
        <source>Choose a note, or write a new one.</source>
        <translation>Vælg en note, eller skriv en ny.</translation>
    </message>
    <message>
        <source>New Note</source>
        <translation>Ny note</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>Chat</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>Search conversations and notes</source>
        <translation>Søg i samtaler og noter</translation>
    </message>
    <message>
        <source>Sidebar</source>
        <translation>Sidepanel</translation>
    </message>
    <message>
        <source>Rename Conversation</source>
        <translation>Omdøb samtale</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Omdøb</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuller</translation>
    </message>
    <message>
        <source>Stop writing out the recording</source>
        <translation>Stop udskrivningen af optagelsen</translation>
    </message>
    <message>
        <source>New Note (%1)</source>
        <translation>Ny note (%1)</translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation>Ny mappe</translation>
    </message>
    <message>
        <source>New Voice Note (%1): say it, and it is written down</source>
        <translation>Ny talenote (%1): sig det, så bliver det skrevet ned</translation>
    </message>
    <message>
        <source>Notes folder</source>
        <translation>Notemappe</translation>
    </message>
    <message>
        <source>Import Document or Recording…</source>
        <translation>Importér dokument eller optagelse…</translation>
    </message>
    <message>
        <source>Show Notes Folder in the File Manager</source>
        <translation>Vis notemappen i filhåndteringen</translation>
    </message>
    <message>
        <source>Use Another Folder…</source>
        <translation>Brug en anden mappe…</translation>
    </message>
    <message>
        <source>Writing out %1…</source>
        <translation>Skriver %1 ud…</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation>Flyt til papirkurven</translation>
    </message>
    <message>
        <source>New Note Here</source>
        <translation>Ny note her</translation>
    </message>
    <message>
        <source>New Folder Here</source>
        <translation>Ny mappe her</translation>
    </message>
    <message>
        <source>Move to Top Level</source>
        <translation>Flyt til øverste niveau</translation>
    </message>
    <message>
        <source>Show in the File Manager</source>
        <translation>Vis i filhåndteringen</translation>
    </message>
</context>
<context>
    <name>SidebarModel</name>
    <message>
        <source>Chat with Redor</source>
        <translation>Chat med Redor</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Skriv</translation>
    </message>
    <message>
        <source>Memory</source>
        <translation>Hukommelse</translation>
    </message>
    <message>
        <source>Conversations</source>
        <translation>Samtaler</translation>
    </message>
    <message>
        <source>Show Fewer</source>
        <translation>Vis færre</translation>
    </message>
    <message>
        <source>Show All %1</source>
        <translation>Vis alle %1</translation>
    </message>
    <message>
        <source>No notes yet</source>
        <translation>Ingen noter endnu</translation>
    </message>
    <message>
        <source>Nothing found</source>
        <translation>Intet fundet</translation>
    </message>
    <message>
        <source>Drop here to move to the top level</source>
        <translation>Slip her for at flytte til øverste niveau</translation>
    </message>
    <message>
        <source>%1, folder</source>
        <translation>%1, mappe</translation>
    </message>
    <message>
        <source>%1, note</source>
        <translation>%1, note</translation>
    </message>
    <message>
        <source>%1, conversation</source>
        <translation>%1, samtale</translation>
    </message>
    <message>
        <source>%1, page</source>
        <translation>%1, side</translation>
    </message>
    <message>
        <source>just now</source>
        <translation>lige nu</translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>for %n minut siden</numerusform>
            <numerusform>for %n minutter siden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>for %n time siden</numerusform>
            <numerusform>for %n timer siden</numerusform>
        </translation>
    </message>
    <message>
        <source>yesterday</source>
        <translation>i går</translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>for %n dag siden</numerusform>
            <numerusform>for %n dage siden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n week(s) ago</source>
        <translation>
            <numerusform>for %n uge siden</numerusform>
            <numerusform>for %n uger siden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n month(s) ago</source>
        <translation>
            <numerusform>for %n måned siden</numerusform>
            <numerusform>for %n måneder siden</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n year(s) ago</source>
        <translation>
            <numerusform>for %n år siden</numerusform>
            <numerusform>for %n år siden</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SpeechDownloadSheet</name>
    <message>
        <source>Dictation in Danish</source>
        <translation>Diktering på dansk</translation>
    </message>
    <message>
        <source>Quorin writes down what you say with hviske-v6, a Danish speech-recognition model from %1. It is downloaded once from Hugging Face (2.5 GB); after that, everything you say stays on this computer.</source>
        <translation>Quorin skriver det ned, du siger, med hviske-v6, en dansk talegenkendelsesmodel fra %1. Den hentes én gang fra Hugging Face (2,5 GB); derefter bliver alt, hvad du siger, på denne computer.</translation>
    </message>
    <message>
        <source>hviske-v6 is licensed CC BY-NC 4.0: free for non-commercial use.</source>
        <translation>hviske-v6 er udgivet under CC BY-NC 4.0: gratis til ikke-kommerciel brug.</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Ikke nu</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Hent</translation>
    </message>
</context>
<context>
    <name>SpeechModel</name>
    <message>
        <source>Quorin is already listening or writing out a recording. Try again when it has finished.</source>
        <translation>Quorin lytter eller skriver allerede en optagelse ud. Prøv igen, når det er færdigt.</translation>
    </message>
    <message>
        <source>The microphone could not be started: </source>
        <translation>Mikrofonen kunne ikke startes: </translation>
    </message>
    <message>
        <source>The recording is kept in “%1”.</source>
        <translation>Optagelsen er gemt i “%1”.</translation>
    </message>
</context>
<context>
    <name>SpeechSettings</name>
    <message>
        <source>Dictation</source>
        <translation>Diktering</translation>
    </message>
    <message>
        <source>With punctuation</source>
        <translation>Med tegnsætning</translation>
    </message>
    <message>
        <source>As heard</source>
        <translation>Som hørt</translation>
    </message>
    <message>
        <source>hviske-v6 by %1 (CC BY-NC 4.0), on this computer.</source>
        <translation>hviske-v6 fra %1 (CC BY-NC 4.0), på denne computer.</translation>
    </message>
    <message>
        <source>Danish dictation needs hviske-v6 from %1 (2.5 GB).</source>
        <translation>Dansk diktering kræver hviske-v6 fra %1 (2,5 GB).</translation>
    </message>
    <message>
        <source>Download…</source>
        <translation>Hent…</translation>
    </message>
    <message>
        <source>Capital letters, commas and full stops, as in writing.</source>
        <translation>Store bogstaver, kommaer og punktummer, som på skrift.</translation>
    </message>
    <message>
        <source>hviske-v6 decides; recordings of meetings often come out without punctuation.</source>
        <translation>hviske-v6 bestemmer; optagelser af møder kommer ofte ud uden tegnsætning.</translation>
    </message>
</context>
<context>
    <name>SummaryBox</name>
    <message>
        <source>The conversation outgrew what Redor can read at once (4,096 tokens), so Redor summarised its oldest part. The summary is what Redor now knows of it.</source>
        <translation>Samtalen blev længere end det, Redor kan læse på én gang (4.096 tokens), så Redor opsummerede den ældste del. Resuméet er det, Redor nu ved om den.</translation>
    </message>
    <message numerus="yes">
        <source>Redor sees the first %n exchanges as a summary</source>
        <translation>
            <numerusform>Redor ser den første udveksling som et resumé</numerusform>
            <numerusform>Redor ser de første %n udvekslinger som et resumé</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TurnBubble</name>
    <message>
        <source>You</source>
        <translation>Dig</translation>
    </message>
    <message>
        <source>Check the underlined: Redor was unsure of these, and may have made them up.</source>
        <translation>Tjek det understregede: Redor var usikker på det og kan have fundet på det.</translation>
    </message>
    <message>
        <source>Names, numbers and dates that Redor gave less than a 60 percent chance. A small model can invent such details while sounding sure.</source>
        <translation>Navne, tal og datoer, som Redor gav under 60 procents sandsynlighed. En lille model kan opfinde den slags detaljer og lyde sikker.</translation>
    </message>
    <message>
        <source>Good answer</source>
        <translation>Godt svar</translation>
    </message>
    <message>
        <source>Bad answer</source>
        <translation>Dårligt svar</translation>
    </message>
    <message>
        <source>Write the right answer. Quorin can remember it from now on.</source>
        <translation>Skriv det rigtige svar. Quorin kan huske det fra nu af.</translation>
    </message>
    <message>
        <source>Corrected</source>
        <translation>Rettet</translation>
    </message>
    <message>
        <source>Correct…</source>
        <translation>Ret…</translation>
    </message>
</context>
<context>
    <name>UsedMemories</name>
    <message numerus="yes">
        <source>Used %n memories</source>
        <translation>
            <numerusform>Brugte %n erindring</numerusform>
            <numerusform>Brugte %n erindringer</numerusform>
        </translation>
    </message>
    <message>
        <source>Quorin put these in front of the question</source>
        <translation>Quorin satte disse foran spørgsmålet</translation>
    </message>
    <message>
        <source>Redor was reminded of:</source>
        <translation>Redor blev mindet om:</translation>
    </message>
</context>
<context>
    <name>UsedNotes</name>
    <message>
        <source>Nothing in your notes matched</source>
        <translation>Intet i dine noter passede</translation>
    </message>
    <message numerus="yes">
        <source>From %n notes</source>
        <translation>
            <numerusform>Fra %n note</numerusform>
            <numerusform>Fra %n noter</numerusform>
        </translation>
    </message>
    <message>
        <source>The passages from your notes that Redor answered from</source>
        <translation>De afsnit fra dine noter, som Redor svarede ud fra</translation>
    </message>
    <message>
        <source>Redor answered from:</source>
        <translation>Redor svarede ud fra:</translation>
    </message>
</context>
<context>
    <name>WriteView</name>
    <message>
        <source>Open</source>
        <translation>Åbn</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Skriv</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Tekst</translation>
    </message>
    <message>
        <source>Paste or write a text here, then choose what Redor should do with it.</source>
        <translation>Indsæt eller skriv en tekst her, og vælg så, hvad Redor skal gøre med den.</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>Åbn…</translation>
    </message>
    <message>
        <source>Read the text of a PDF, Word or other document, or write out a recording</source>
        <translation>Læs teksten i en PDF, et Word- eller andet dokument, eller skriv en optagelse ud</translation>
    </message>
    <message>
        <source>Proofread</source>
        <translation>Korrekturlæs</translation>
    </message>
    <message>
        <source>Correct spelling, grammar and punctuation. In the menu: add full stops and commas to dictated text, without changing a word.</source>
        <translation>Ret stavning, grammatik og tegnsætning. I menuen: sæt punktummer og kommaer i dikteret tekst uden at ændre et ord.</translation>
    </message>
    <message>
        <source>Add Punctuation</source>
        <translation>Tilføj tegnsætning</translation>
    </message>
    <message>
        <source>Rewrite</source>
        <translation>Omskriv</translation>
    </message>
    <message>
        <source>Shorter</source>
        <translation>Kortere</translation>
    </message>
    <message>
        <source>Clearer</source>
        <translation>Klarere</translation>
    </message>
    <message>
        <source>More formal</source>
        <translation>Mere formel</translation>
    </message>
    <message>
        <source>More informal</source>
        <translation>Mere uformel</translation>
    </message>
    <message>
        <source>Easy Danish</source>
        <translation>Let dansk</translation>
    </message>
    <message>
        <source>Summarize</source>
        <translation>Opsummér</translation>
    </message>
    <message>
        <source>Translate</source>
        <translation>Oversæt</translation>
    </message>
    <message>
        <source>To English</source>
        <translation>Til engelsk</translation>
    </message>
    <message>
        <source>To Danish</source>
        <translation>Til dansk</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Resultat</translation>
    </message>
    <message>
        <source>Redor can proofread Danish, rewrite a text in another tone or in easy Danish, summarize it, or translate it.</source>
        <translation>Redor kan korrekturlæse dansk, omskrive en tekst i en anden tone eller på let dansk, opsummere den eller oversætte den.</translation>
    </message>
    <message>
        <source>Everything happens on this computer. Nothing you write leaves it.</source>
        <translation>Alt sker på denne computer. Intet af det, du skriver, forlader den.</translation>
    </message>
    <message>
        <source>Redor is loading…</source>
        <translation>Redor indlæses…</translation>
    </message>
    <message>
        <source>Untick a correction to keep your own version.</source>
        <translation>Fjern fluebenet ved en rettelse for at beholde din egen version.</translation>
    </message>
    <message>
        <source>Corrected text</source>
        <translation>Rettet tekst</translation>
    </message>
    <message>
        <source>Corrections</source>
        <translation>Rettelser</translation>
    </message>
    <message>
        <source>Check the result: Redor can make mistakes.</source>
        <translation>Tjek resultatet: Redor kan tage fejl.</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopiér</translation>
    </message>
    <message>
        <source>Use as Text</source>
        <translation>Brug som tekst</translation>
    </message>
    <message>
        <source>Replace your text with the result and keep working on it</source>
        <translation>Erstat din tekst med resultatet, og arbejd videre med den</translation>
    </message>
    <message>
        <source>No corrections — the text looks right.</source>
        <translation>Ingen rettelser – teksten ser rigtig ud.</translation>
    </message>
    <message numerus="yes">
        <source>%n correction(s)</source>
        <translation>
            <numerusform>%n rettelse</numerusform>
            <numerusform>%n rettelser</numerusform>
        </translation>
    </message>
    <message>
        <source>removed</source>
        <translation>fjernet</translation>
    </message>
    <message>
        <source>add “%1”</source>
        <translation>tilføj “%1”</translation>
    </message>
    <message>
        <source>remove “%1”</source>
        <translation>fjern “%1”</translation>
    </message>
    <message>
        <source>“%1” to “%2”</source>
        <translation>“%1” til “%2”</translation>
    </message>
    <message>
        <source>Writing out %1…</source>
        <translation>Skriver %1 ud…</translation>
    </message>
</context>
<context>
    <name>UpdateBanner</name>
    <message>
        <source>Update</source>
        <translation>Opdatering</translation>
    </message>
    <message>
        <source>Downloading Quorin %1…</source>
        <translation>Henter Quorin %1…</translation>
    </message>
    <message>
        <source>Quorin %1 is installed and is used the next time Quorin starts.</source>
        <translation>Quorin %1 er installeret og bruges, næste gang Quorin starter.</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Senere</translation>
    </message>
    <message>
        <source>Restart Now</source>
        <translation>Genstart nu</translation>
    </message>
    <message>
        <source>Quorin %1 is ready, but cannot install itself here.</source>
        <translation>Quorin %1 er klar, men kan ikke installere sig selv her.</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>Hent</translation>
    </message>
    <message>
        <source>May Quorin look for a new version now? If there is one, Quorin installs it itself.</source>
        <translation>Må Quorin se efter en ny version nu? Hvis der er en, installerer Quorin den selv.</translation>
    </message>
    <message>
        <source>Don't Ask Again</source>
        <translation>Spørg ikke igen</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Ikke nu</translation>
    </message>
    <message>
        <source>Yes, Look Now</source>
        <translation>Ja, se efter nu</translation>
    </message>
    <message>
        <source>Looking for a new version…</source>
        <translation>Ser efter en ny version…</translation>
    </message>
    <message>
        <source>You have the newest version (%1).</source>
        <translation>Du har den nyeste version (%1).</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Quorin could not update itself. Try again later.</source>
        <translation>Quorin kunne ikke opdatere sig selv. Prøv igen senere.</translation>
    </message>
</context>
<context>
    <name>UpdateSettings</name>
    <message>
        <source>Keep Quorin up to date: ask every second week, and install new versions automatically</source>
        <translation>Hold Quorin opdateret: spørg hver anden uge, og installér nye versioner automatisk</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Look for a New Version Now</source>
        <translation>Se efter en ny version nu</translation>
    </message>
    <message>
        <source>Licence Agreement</source>
        <translation>Licensaftale</translation>
    </message>
    <message>
        <source>This copy of Quorin was built without an update address, so it cannot look for new versions or update itself.</source>
        <translation>Denne kopi af Quorin er bygget uden en opdateringsadresse, så den kan ikke lede efter nye versioner eller opdatere sig selv.</translation>
    </message>
</context>
</TS>
