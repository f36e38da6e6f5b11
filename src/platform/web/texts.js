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
      + 'While a voice speaks, Enter and the piano keys wait and count when it ends; a digit counts only if still held then. '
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
    midiButton: 'Use a MIDI keyboard',
    midiConnected: 'MIDI keyboard connected: {name}.',
    midiDisconnected: 'MIDI keyboard disconnected: {name}.',
    midiRefused: 'MIDI was refused; the computer keyboard plays on.',
    unsupported: 'This browser cannot run the chord trainer: it lacks AudioWorklet or WebAssembly.',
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
      + 'Während eine Stimme spricht, warten die Eingabetaste und die Klaviertasten und zählen, wenn sie endet; eine Ziffer zählt nur, wenn sie dann noch gedrückt ist. '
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
    midiButton: 'MIDI-Keyboard verwenden',
    midiConnected: 'MIDI-Keyboard verbunden: {name}.',
    midiDisconnected: 'MIDI-Keyboard getrennt: {name}.',
    midiRefused: 'MIDI wurde abgelehnt; die Computertastatur spielt weiter.',
    unsupported: 'Dieser Browser kann den Akkordtrainer nicht abspielen: ihm fehlt AudioWorklet oder WebAssembly.',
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
      + 'Pendant qu’une voix parle, Entrée et les touches du piano attendent et comptent quand elle se tait ; un chiffre ne compte que s’il est encore enfoncé à ce moment. '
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
    midiButton: 'Utiliser un clavier MIDI',
    midiConnected: 'Clavier MIDI connecté : {name}.',
    midiDisconnected: 'Clavier MIDI déconnecté : {name}.',
    midiRefused: 'MIDI a été refusé ; le clavier de l’ordinateur continue de jouer.',
    unsupported: 'Ce navigateur ne peut pas faire fonctionner l’entraîneur d’accords : il lui manque AudioWorklet ou WebAssembly.',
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
      + 'Mientras habla una voz, Intro y las teclas del piano esperan y cuentan cuando termina; un dígito solo cuenta si sigue pulsado entonces. '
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
    midiButton: 'Usar un teclado MIDI',
    midiConnected: 'Teclado MIDI conectado: {name}.',
    midiDisconnected: 'Teclado MIDI desconectado: {name}.',
    midiRefused: 'Se rechazó MIDI; el teclado del ordenador sigue tocando.',
    unsupported: 'Este navegador no puede ejecutar el entrenador de acordes: le falta AudioWorklet o WebAssembly.',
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
      + 'Mentre parla una voce, Invio e i tasti del piano aspettano e contano quando finisce; una cifra conta solo se è ancora premuta allora. '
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
    midiButton: 'Usa una tastiera MIDI',
    midiConnected: 'Tastiera MIDI collegata: {name}.',
    midiDisconnected: 'Tastiera MIDI scollegata: {name}.',
    midiRefused: 'MIDI è stato rifiutato; la tastiera del computer continua a suonare.',
    unsupported: 'Questo browser non può eseguire l’allenatore di accordi: gli manca AudioWorklet o WebAssembly.',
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
      + 'Enquanto uma voz fala, Enter e as teclas do piano esperam e contam quando ela termina; um dígito só conta se ainda estiver premido nesse momento. '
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
    midiButton: 'Usar um teclado MIDI',
    midiConnected: 'Teclado MIDI ligado: {name}.',
    midiDisconnected: 'Teclado MIDI desligado: {name}.',
    midiRefused: 'O MIDI foi recusado; o teclado do computador continua a tocar.',
    unsupported: 'Este navegador não consegue executar o treinador de acordes: falta-lhe AudioWorklet ou WebAssembly.',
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
      + 'Terwijl een stem spreekt, wachten Enter en de pianotoetsen en tellen ze als die stopt; een cijfer telt alleen als het dan nog ingedrukt is. '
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
    midiButton: 'Een MIDI-keyboard gebruiken',
    midiConnected: 'MIDI-keyboard verbonden: {name}.',
    midiDisconnected: 'MIDI-keyboard losgekoppeld: {name}.',
    midiRefused: 'MIDI werd geweigerd; het computertoetsenbord speelt verder.',
    unsupported: 'Deze browser kan de akkoordentrainer niet uitvoeren: AudioWorklet of WebAssembly ontbreekt.',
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
      + 'Gdy mówi głos, Enter i klawisze pianina czekają i liczą się, gdy skończy; cyfra liczy się tylko, jeśli jest wtedy nadal wciśnięta. '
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
    midiButton: 'Użyj klawiatury MIDI',
    midiConnected: 'Podłączono klawiaturę MIDI: {name}.',
    midiDisconnected: 'Odłączono klawiaturę MIDI: {name}.',
    midiRefused: 'Odmówiono dostępu do MIDI; klawiatura komputera gra dalej.',
    unsupported: 'Ta przeglądarka nie może uruchomić trenera akordów: brakuje jej AudioWorklet lub WebAssembly.',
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
