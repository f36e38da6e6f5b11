// Every word the page shows or has read aloud, one table per language, and
// the choice of the page's language (which also picks the voices).
//
// A language needs every key of the English table; a key it lacks falls
// back to English, so a half-done language still reads whole sentences.
// `{name}` in a text is filled from the arguments of text().

export const TEXTS = {
  en: {
    title: 'Chord trainer: ear training on the computer keyboard',
    description: 'Hear a short melody and play it back by ear on the computer keyboard, '
      + 'which becomes a twenty-key piano. Used by ear and keyboard alone.',
    heading: 'Chord trainer',
    application: 'Chord trainer',
    keys: 'Press Space or Enter to start; spoken instructions follow. '
      + 'The piano keys are the home row, A S D F and on, with the row above as the black keys. '
      + 'Digits 1 to 5 choose a level and play a melody; play it back note by note. '
      + 'Enter plays a new melody or the same one again. '
      + 'Esc stops a voice that is speaking, or else ends the trainer.',
    start: 'Press Space or Enter, or the Start button, to start the chord trainer.',
    startButton: 'Start',
    retryButton: 'Try again',
    loading: 'Loading…',
    started: 'Started.',
    ended: 'Ended. Press a key to start again.',
    failed: 'The chord trainer could not be loaded: {reason}. Press Space or Enter, or Try again.',
    failedFile: '{file} answered {status}',
    failedNetwork: '{file} could not be fetched',
    failedBrowser: 'the browser refused it ({message})',
    voiceMissing: 'A voice could not be loaded; the trainer runs without it.',
    midiMissing: 'A MIDI keyboard could not be had.',
    unsupported: 'This browser cannot run the chord trainer: it lacks AudioWorklet or WebAssembly.',
    touchStart: 'The keys on screen are the piano the instructions speak of. '
      + 'Tap Start, then a level or New to hear a melody; play it back on the keys.',
    touchPiano: 'Piano',
    touchCommands: 'Commands',
    touchLevel: 'Level {level}',
    touchAgain: 'New or again',
    touchStop: 'Stop',
    touchConfirm: 'Tap again to end',
    touchShow: 'Show piano',
    touchHide: 'Hide piano',
    note0: 'A', note1: 'B flat', note2: 'B', note3: 'C',
    note4: 'C sharp', note5: 'D', note6: 'E flat', note7: 'E',
    note8: 'F', note9: 'F sharp', note10: 'G', note11: 'G sharp',
    noteHigh: 'high {note}',
  },
  de: {
    title: 'Akkordtrainer: Gehörbildung auf der Computertastatur',
    description: 'Eine kurze Melodie hören und nach Gehör auf der Computertastatur nachspielen, '
      + 'die zum Klavier mit zwanzig Tasten wird. Nur mit Ohr und Tastatur bedient.',
    heading: 'Akkordtrainer',
    application: 'Akkordtrainer',
    keys: 'Leertaste oder Eingabetaste startet; eine gesprochene Anleitung folgt. '
      + 'Die Klaviertasten sind die Grundreihe, A S D F und weiter, die Reihe darüber die schwarzen Tasten. '
      + 'Die Ziffern 1 bis 5 wählen eine Stufe und spielen eine Melodie; spiele sie Ton für Ton nach. '
      + 'Die Eingabetaste spielt eine neue Melodie oder dieselbe noch einmal. '
      + 'Escape beendet eine sprechende Stimme, sonst den Trainer.',
    start: 'Leertaste, Eingabetaste oder die Schaltfläche Start startet den Akkordtrainer.',
    startButton: 'Start',
    retryButton: 'Noch einmal versuchen',
    loading: 'Lädt …',
    started: 'Gestartet.',
    ended: 'Beendet. Eine Taste startet erneut.',
    failed: 'Der Akkordtrainer konnte nicht geladen werden: {reason}. '
      + 'Leertaste, Eingabetaste oder Noch einmal versuchen.',
    failedFile: '{file} antwortete mit {status}',
    failedNetwork: '{file} war nicht abrufbar',
    failedBrowser: 'der Browser lehnte ab ({message})',
    voiceMissing: 'Eine Stimme konnte nicht geladen werden; der Trainer läuft ohne sie.',
    midiMissing: 'Ein MIDI-Keyboard war nicht zu bekommen.',
    unsupported: 'Dieser Browser kann den Akkordtrainer nicht abspielen: ihm fehlt AudioWorklet oder WebAssembly.',
    touchStart: 'Die Tasten auf dem Bildschirm sind das Klavier der Anleitung. '
      + 'Tippe auf Start, dann auf eine Stufe oder Neu für eine Melodie; spiele sie auf den Tasten nach.',
    touchPiano: 'Klavier',
    touchCommands: 'Befehle',
    touchLevel: 'Stufe {level}',
    touchAgain: 'Neu oder nochmal',
    touchStop: 'Stopp',
    touchConfirm: 'Zum Beenden noch einmal tippen',
    touchShow: 'Klavier zeigen',
    touchHide: 'Klavier ausblenden',
    note0: 'A', note1: 'B', note2: 'H', note3: 'C',
    note4: 'Cis', note5: 'D', note6: 'Es', note7: 'E',
    note8: 'F', note9: 'Fis', note10: 'G', note11: 'Gis',
    noteHigh: 'hohes {note}',
  },
  fr: {
    title: 'Entraîneur d’accords : l’oreille musicale sur le clavier de l’ordinateur',
    description: 'Écoutez une courte mélodie et rejouez-la d’oreille sur le clavier de l’ordinateur, '
      + 'devenu un piano de vingt touches. S’utilise à l’oreille et au clavier seuls.',
    heading: 'Entraîneur d’accords',
    application: 'Entraîneur d’accords',
    keys: 'Espace ou Entrée pour commencer ; des instructions parlées suivent. '
      + 'Les touches du piano sont la rangée du milieu, Q S D F et la suite, avec la rangée au-dessus pour les touches noires. '
      + 'Les touches 1 à 5 de la rangée des chiffres choisissent un niveau et jouent une mélodie ; rejouez-la note par note. '
      + 'Entrée joue une nouvelle mélodie ou la même encore une fois. '
      + 'Échap arrête une voix qui parle, sinon quitte l’entraîneur.',
    start: 'Appuyez sur Espace ou Entrée, ou sur le bouton Commencer, pour lancer l’entraîneur d’accords.',
    startButton: 'Commencer',
    retryButton: 'Réessayer',
    loading: 'Chargement…',
    started: 'Démarré.',
    ended: 'Terminé. Appuyez sur une touche pour recommencer.',
    failed: 'L’entraîneur d’accords n’a pas pu être chargé : {reason}. '
      + 'Appuyez sur Espace ou Entrée, ou sur Réessayer.',
    failedFile: '{file} a répondu {status}',
    failedNetwork: '{file} n’a pas pu être téléchargé',
    failedBrowser: 'le navigateur l’a refusé ({message})',
    voiceMissing: 'Une voix n’a pas pu être chargée ; l’entraîneur fonctionne sans elle.',
    midiMissing: 'Aucun clavier MIDI n’a pu être utilisé.',
    unsupported: 'Ce navigateur ne peut pas faire fonctionner l’entraîneur d’accords : il lui manque AudioWorklet ou WebAssembly.',
    touchStart: 'Les touches à l’écran sont le piano des instructions. '
      + 'Touchez Commencer, puis un niveau ou Nouvelle pour une mélodie ; rejouez-la sur les touches.',
    touchPiano: 'Piano',
    touchCommands: 'Commandes',
    touchLevel: 'Niveau {level}',
    touchAgain: 'Nouvelle ou encore',
    touchStop: 'Arrêter',
    touchConfirm: 'Touchez encore pour quitter',
    touchShow: 'Afficher le piano',
    touchHide: 'Masquer le piano',
    note0: 'la', note1: 'si bémol', note2: 'si', note3: 'do',
    note4: 'do dièse', note5: 'ré', note6: 'mi bémol', note7: 'mi',
    note8: 'fa', note9: 'fa dièse', note10: 'sol', note11: 'sol dièse',
    noteHigh: '{note} aigu',
  },
  es: {
    title: 'Entrenador de acordes: educación auditiva con el teclado del ordenador',
    description: 'Escucha una melodía corta y tócala de oído en el teclado del ordenador, '
      + 'que se convierte en un piano de veinte teclas. Se usa solo con el oído y el teclado.',
    heading: 'Entrenador de acordes',
    application: 'Entrenador de acordes',
    keys: 'Pulsa Espacio o Intro para empezar; siguen unas instrucciones habladas. '
      + 'Las teclas del piano son la fila central, A S D F y las siguientes, y la fila de arriba son las teclas negras. '
      + 'Los números del 1 al 5 eligen un nivel y tocan una melodía; repítela nota por nota. '
      + 'Intro toca una melodía nueva o la misma otra vez. '
      + 'Esc detiene una voz que está hablando; si no, cierra el entrenador.',
    start: 'Pulsa Espacio o Intro, o el botón Empezar, para iniciar el entrenador de acordes.',
    startButton: 'Empezar',
    retryButton: 'Reintentar',
    loading: 'Cargando…',
    started: 'Iniciado.',
    ended: 'Terminado. Pulsa una tecla para volver a empezar.',
    failed: 'No se pudo cargar el entrenador de acordes: {reason}. '
      + 'Pulsa Espacio o Intro, o Reintentar.',
    failedFile: '{file} respondió {status}',
    failedNetwork: 'no se pudo descargar {file}',
    failedBrowser: 'el navegador lo rechazó ({message})',
    voiceMissing: 'No se pudo cargar una voz; el entrenador funciona sin ella.',
    midiMissing: 'No se pudo usar ningún teclado MIDI.',
    unsupported: 'Este navegador no puede ejecutar el entrenador de acordes: le falta AudioWorklet o WebAssembly.',
    touchStart: 'Las teclas de la pantalla son el piano de las instrucciones. '
      + 'Toca Empezar, luego un nivel o Nueva para oír una melodía; repítela en las teclas.',
    touchPiano: 'Piano',
    touchCommands: 'Órdenes',
    touchLevel: 'Nivel {level}',
    touchAgain: 'Nueva o repetir',
    touchStop: 'Parar',
    touchConfirm: 'Toca otra vez para salir',
    touchShow: 'Mostrar el piano',
    touchHide: 'Ocultar el piano',
    note0: 'la', note1: 'si bemol', note2: 'si', note3: 'do',
    note4: 'do sostenido', note5: 're', note6: 'mi bemol', note7: 'mi',
    note8: 'fa', note9: 'fa sostenido', note10: 'sol', note11: 'sol sostenido',
    noteHigh: '{note} agudo',
  },
  it: {
    title: 'Allenatore di accordi: educazione dell’orecchio sulla tastiera del computer',
    description: 'Ascolta una breve melodia e risuonala a orecchio sulla tastiera del computer, '
      + 'che diventa un pianoforte di venti tasti. Si usa solo con l’orecchio e la tastiera.',
    heading: 'Allenatore di accordi',
    application: 'Allenatore di accordi',
    keys: 'Premi Spazio o Invio per iniziare; seguono istruzioni parlate. '
      + 'I tasti del pianoforte sono la fila centrale, A S D F e seguenti, con la fila sopra come tasti neri. '
      + 'I numeri da 1 a 5 scelgono un livello e suonano una melodia; ripetila nota per nota. '
      + 'Invio suona una nuova melodia o la stessa ancora una volta. '
      + 'Esc ferma una voce che sta parlando, altrimenti chiude l’allenatore.',
    start: 'Premi Spazio o Invio, o il pulsante Inizia, per avviare l’allenatore di accordi.',
    startButton: 'Inizia',
    retryButton: 'Riprova',
    loading: 'Caricamento…',
    started: 'Avviato.',
    ended: 'Terminato. Premi un tasto per ricominciare.',
    failed: 'Non è stato possibile caricare l’allenatore di accordi: {reason}. '
      + 'Premi Spazio o Invio, o Riprova.',
    failedFile: '{file} ha risposto {status}',
    failedNetwork: 'impossibile scaricare {file}',
    failedBrowser: 'il browser l’ha rifiutato ({message})',
    voiceMissing: 'Non è stato possibile caricare una voce; l’allenatore funziona senza.',
    midiMissing: 'Nessuna tastiera MIDI disponibile.',
    unsupported: 'Questo browser non può eseguire l’allenatore di accordi: gli manca AudioWorklet o WebAssembly.',
    touchStart: 'I tasti sullo schermo sono il pianoforte delle istruzioni. '
      + 'Tocca Inizia, poi un livello o Nuova per una melodia; risuonala sui tasti.',
    touchPiano: 'Pianoforte',
    touchCommands: 'Comandi',
    touchLevel: 'Livello {level}',
    touchAgain: 'Nuova o ancora',
    touchStop: 'Ferma',
    touchConfirm: 'Tocca di nuovo per uscire',
    touchShow: 'Mostra il pianoforte',
    touchHide: 'Nascondi il pianoforte',
    note0: 'la', note1: 'si bemolle', note2: 'si', note3: 'do',
    note4: 'do diesis', note5: 're', note6: 'mi bemolle', note7: 'mi',
    note8: 'fa', note9: 'fa diesis', note10: 'sol', note11: 'sol diesis',
    noteHigh: '{note} acuto',
  },
  pt: {
    title: 'Treinador de acordes: treino auditivo no teclado do computador',
    description: 'Ouça uma melodia curta e toque-a de ouvido no teclado do computador, '
      + 'que se torna um piano de vinte teclas. Feito para ser usado só com o ouvido e o teclado.',
    heading: 'Treinador de acordes',
    application: 'Treinador de acordes',
    keys: 'Pressione Espaço ou Enter para começar; seguem instruções faladas. '
      + 'As teclas do piano são a fila do meio, A S D F e seguintes, e a fila de cima são as teclas pretas. '
      + 'Os números de 1 a 5 escolhem um nível e tocam uma melodia; repita-a nota por nota. '
      + 'Enter toca uma melodia nova ou a mesma outra vez. '
      + 'Esc interrompe uma voz que fala; caso contrário, fecha o treinador.',
    start: 'Pressione Espaço ou Enter, ou o botão Começar, para iniciar o treinador de acordes.',
    startButton: 'Começar',
    retryButton: 'Tentar de novo',
    loading: 'Carregando…',
    started: 'Iniciado.',
    ended: 'Terminado. Pressione uma tecla para começar de novo.',
    failed: 'Não foi possível carregar o treinador de acordes: {reason}. '
      + 'Pressione Espaço ou Enter, ou Tentar de novo.',
    failedFile: '{file} respondeu {status}',
    failedNetwork: 'não foi possível obter {file}',
    failedBrowser: 'o navegador recusou ({message})',
    voiceMissing: 'Não foi possível carregar uma voz; o treinador funciona sem ela.',
    midiMissing: 'Não foi possível usar um teclado MIDI.',
    unsupported: 'Este navegador não consegue executar o treinador de acordes: falta-lhe AudioWorklet ou WebAssembly.',
    touchStart: 'As teclas na tela são o piano das instruções. '
      + 'Toque em Começar, depois em um nível ou em Nova para ouvir uma melodia; repita-a nas teclas.',
    touchPiano: 'Piano',
    touchCommands: 'Comandos',
    touchLevel: 'Nível {level}',
    touchAgain: 'Nova ou de novo',
    touchStop: 'Parar',
    touchConfirm: 'Toque de novo para sair',
    touchShow: 'Mostrar o piano',
    touchHide: 'Ocultar o piano',
    note0: 'lá', note1: 'si bemol', note2: 'si', note3: 'dó',
    note4: 'dó sustenido', note5: 'ré', note6: 'mi bemol', note7: 'mi',
    note8: 'fá', note9: 'fá sustenido', note10: 'sol', note11: 'sol sustenido',
    noteHigh: '{note} agudo',
  },
  nl: {
    title: 'Akkoordentrainer: gehoortraining op het computertoetsenbord',
    description: 'Hoor een korte melodie en speel haar op het gehoor na op het computertoetsenbord, '
      + 'dat een piano met twintig toetsen wordt. Alleen met oor en toetsenbord te bedienen.',
    heading: 'Akkoordentrainer',
    application: 'Akkoordentrainer',
    keys: 'Druk op spatie of Enter om te beginnen; daarna volgen gesproken aanwijzingen. '
      + 'De pianotoetsen zijn de middelste rij, A S D F enzovoort, met de rij erboven als zwarte toetsen. '
      + 'De cijfers 1 tot en met 5 kiezen een niveau en spelen een melodie; speel haar noot voor noot na. '
      + 'Enter speelt een nieuwe melodie of dezelfde nog een keer. '
      + 'Esc stopt een stem die spreekt, en sluit anders de trainer af.',
    start: 'Druk op spatie of Enter, of op de knop Starten, om de akkoordentrainer te starten.',
    startButton: 'Starten',
    retryButton: 'Opnieuw proberen',
    loading: 'Laden…',
    started: 'Gestart.',
    ended: 'Beëindigd. Druk op een toets om opnieuw te beginnen.',
    failed: 'De akkoordentrainer kon niet worden geladen: {reason}. '
      + 'Druk op spatie of Enter, of op Opnieuw proberen.',
    failedFile: '{file} antwoordde met {status}',
    failedNetwork: '{file} kon niet worden opgehaald',
    failedBrowser: 'de browser weigerde het ({message})',
    voiceMissing: 'Een stem kon niet worden geladen; de trainer werkt zonder.',
    midiMissing: 'Er was geen MIDI-keyboard beschikbaar.',
    unsupported: 'Deze browser kan de akkoordentrainer niet uitvoeren: AudioWorklet of WebAssembly ontbreekt.',
    touchStart: 'De toetsen op het scherm zijn de piano uit de aanwijzingen. '
      + 'Tik op Starten, dan op een niveau of Nieuw voor een melodie; speel haar na op de toetsen.',
    touchPiano: 'Piano',
    touchCommands: 'Opdrachten',
    touchLevel: 'Niveau {level}',
    touchAgain: 'Nieuw of opnieuw',
    touchStop: 'Stop',
    touchConfirm: 'Tik nogmaals om af te sluiten',
    touchShow: 'Piano tonen',
    touchHide: 'Piano verbergen',
    note0: 'A', note1: 'Bes', note2: 'B', note3: 'C',
    note4: 'Cis', note5: 'D', note6: 'Es', note7: 'E',
    note8: 'F', note9: 'Fis', note10: 'G', note11: 'Gis',
    noteHigh: 'hoge {note}',
  },
  pl: {
    title: 'Trener akordów: ćwiczenie słuchu na klawiaturze komputera',
    description: 'Posłuchaj krótkiej melodii i zagraj ją ze słuchu na klawiaturze komputera, '
      + 'która staje się fortepianem o dwudziestu klawiszach. Obsługa wyłącznie słuchem i klawiaturą.',
    heading: 'Trener akordów',
    application: 'Trener akordów',
    keys: 'Naciśnij spację lub Enter, aby zacząć; potem usłyszysz instrukcję. '
      + 'Klawisze fortepianu to środkowy rząd, A S D F i dalej, a rząd powyżej to czarne klawisze. '
      + 'Cyfry od 1 do 5 wybierają poziom i grają melodię; zagraj ją nuta po nucie. '
      + 'Enter gra nową melodię albo tę samą jeszcze raz. '
      + 'Esc przerywa mówiący głos, a jeśli żaden nie mówi, zamyka trenera.',
    start: 'Naciśnij spację lub Enter albo przycisk Start, aby uruchomić trenera akordów.',
    startButton: 'Start',
    retryButton: 'Spróbuj ponownie',
    loading: 'Wczytywanie…',
    started: 'Uruchomiono.',
    ended: 'Zakończono. Naciśnij klawisz, aby zacząć od nowa.',
    failed: 'Nie udało się wczytać trenera akordów: {reason}. '
      + 'Naciśnij spację lub Enter albo Spróbuj ponownie.',
    failedFile: '{file} odpowiedział: {status}',
    failedNetwork: 'nie udało się pobrać {file}',
    failedBrowser: 'przeglądarka odmówiła ({message})',
    voiceMissing: 'Nie udało się wczytać jednego z głosów; trener działa bez niego.',
    midiMissing: 'Nie udało się użyć klawiatury MIDI.',
    unsupported: 'Ta przeglądarka nie może uruchomić trenera akordów: brakuje jej AudioWorklet lub WebAssembly.',
    touchStart: 'Klawisze na ekranie to fortepian z instrukcji. '
      + 'Dotknij Start, potem poziomu lub Nowa, aby usłyszeć melodię; zagraj ją na klawiszach.',
    touchPiano: 'Fortepian',
    touchCommands: 'Polecenia',
    touchLevel: 'Poziom {level}',
    touchAgain: 'Nowa lub jeszcze raz',
    touchStop: 'Stop',
    touchConfirm: 'Dotknij ponownie, aby zakończyć',
    touchShow: 'Pokaż fortepian',
    touchHide: 'Ukryj fortepian',
    note0: 'a', note1: 'b', note2: 'h', note3: 'c',
    note4: 'cis', note5: 'd', note6: 'es', note7: 'e',
    note8: 'f', note9: 'fis', note10: 'g', note11: 'gis',
    noteHigh: '{note} wysokie',
  },
};

// The languages with voices (snd/ for German, snd/<ll>/ for the others) are
// those with a table here. The browser's languages in its order of preference
// choose: the first that has voices ("fr-CA" is French), else English.
// ?voices=<ll> in the address decides instead.
export function chooseLanguage(asked = new URLSearchParams(location.search).get('voices'),
  preferred = navigator.languages && navigator.languages.length ? navigator.languages
    : [navigator.language || '']) {
  if (asked && Object.hasOwn(TEXTS, asked)) {
    return asked;
  }
  for (const tag of preferred) {
    const code = String(tag).toLowerCase().split(/[-_]/)[0];
    if (Object.hasOwn(TEXTS, code)) {
      return code;
    }
  }
  return 'en';
}

// The page's language, chosen once.
export const language = chooseLanguage();

// Where the voices of a language lie: the originals (German) in snd/, every
// other language in snd/<ll>/.
export function voiceFolder(lang = language) {
  return lang === 'de' ? 'snd/' : `snd/${lang}/`;
}

// The text `key` in the page's language, with `{name}` filled from `args`.
export function text(key, args = {}) {
  const table = TEXTS[language] || TEXTS.en;
  const template = table[key] ?? TEXTS.en[key];
  if (template === undefined) {
    throw new Error(`no text "${key}"`);
  }
  return template.replace(/\{(\w+)\}/g, (_, name) => String(args[name] ?? ''));
}
