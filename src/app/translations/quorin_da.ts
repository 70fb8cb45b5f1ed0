<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="da" sourcelanguage="en">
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
    <name>ChatPhaseView</name>
    <message>
        <source>Looking for the language model…</source>
        <translation>Leder efter sprogmodellen…</translation>
    </message>
    <message>
        <source>The language model is not on this computer yet</source>
        <translation>Sprogmodellen er ikke på denne computer endnu</translation>
    </message>
    <message>
        <source>Quorin downloads it once; after that everything runs here.</source>
        <translation>Quorin henter den én gang; derefter kører alt her.</translation>
    </message>
    <message>
        <source>Downloading the language model…</source>
        <translation>Henter sprogmodellen…</translation>
    </message>
    <message>
        <source>Loading %1…</source>
        <translation>Indlæser %1…</translation>
    </message>
    <message>
        <source>The language model could not be loaded</source>
        <translation>Sprogmodellen kunne ikke indlæses</translation>
    </message>
    <message>
        <source>%1 is ready</source>
        <translation>%1 er klar</translation>
    </message>
    <message>
        <source>Runs on the graphics processor, %1 weights</source>
        <translation>Kører på grafikprocessoren med %1-vægte</translation>
    </message>
    <message>
        <source>Runs on the processor, %1 weights</source>
        <translation>Kører på processoren med %1-vægte</translation>
    </message>
    <message>
        <source>Download…</source>
        <translation>Hent…</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Prøv igen</translation>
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
        <source>Danish Dictation</source>
        <translation>Dansk diktering</translation>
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
    <name>RootView</name>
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
        <source>Notes</source>
        <translation>Noter</translation>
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
</TS>
