; Counts the words of words.txt: the file is read whole with file->string,
; split into words of letters (lower-cased), and the words are tallied in
; an association list. Prints the totals and the most frequent words.
;
; words.txt lies beside this file; it is looked for in the current
; directory and then in examples/, so this runs from examples/ or from
; the top of the source tree: ./build/brindlewharf < examples/wordcount.scm

(define text (or (file->string "words.txt") (file->string "examples/words.txt")))

(define (lower-case c)
  (let ((code (char->integer c)))
    (if (and (>= code 65) (<= code 90)) (integer->char (+ code 32)) c)))

; The words of a string, in order: runs of letters, lower-cased.
(define (words s)
  (let loop ((i 0) (start #f) (acc '()))
    (cond ((= i (string-length s))
           (reverse (if start (cons (substring s start i) acc) acc)))
          ((char-alphabetic? (string-ref s i))
           (loop (+ i 1) (if start start i) acc))
          (start (loop (+ i 1) #f (cons (substring s start i) acc)))
          (else (loop (+ i 1) #f acc)))))

(define (lower-word w)
  (fold-left (lambda (acc c) (string-append acc (lower-case c)))
             ""
             (map (lambda (i) (string-ref w i)) (iota (string-length w)))))

(define (iota n)
  (let loop ((i (- n 1)) (acc '()))
    (if (< i 0) acc (loop (- i 1) (cons i acc)))))

; Strings are compared by their bytes: equal? would compare identity.
(define (lookup word table)
  (cond ((null? table) #f)
        ((string=? word (car (car table))) (car table))
        (else (lookup word (cdr table)))))

(define (tally ws table)
  (if (null? ws)
      table
      (let ((entry (lookup (car ws) table)))
        (if entry
            (tally (cdr ws)
                   (map (lambda (e) (if (eqv? e entry) (cons (car e) (+ (cdr e) 1)) e)) table))
            (tally (cdr ws) (append table (list (cons (car ws) 1))))))))

(define all-words (map lower-word (words text)))
(define counts (tally all-words '()))

(display "words: ") (display (length all-words)) (newline)
(display "different words: ") (display (length counts)) (newline)

; The entries seen at least twice, in order of first appearance.
(for-each (lambda (e)
            (display (car e)) (display " ") (display (cdr e)) (newline))
          (filter (lambda (e) (> (cdr e) 1)) counts))
