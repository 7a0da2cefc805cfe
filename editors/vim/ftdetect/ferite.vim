" ferite scripts of OrvoEngine games
autocmd BufRead,BufNewFile *.fe setfiletype ferite
